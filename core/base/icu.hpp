#pragma once
// ICU opened at its first use instead of linked: a program that only fetches
// or lower-cases ASCII never loads its libraries. ICU's headers give the
// types and the versioned names (ucasemap_open is ucasemap_open_72):
//     static const auto open = SM_ICU_FUNCTION(ucasemap_open);
//     if (!open) ...  // ICU could not be loaded: treat as an ICU failure
//     open("", 0, &status);

#include <unicode/uversion.h>

namespace sm::icu {

// The function of that (versioned) name in libicuuc, or null when the
// library or the name is missing.
void* symbol(const char* name);

}  // namespace sm::icu

#define SM_ICU_NAME_TEXT(name) #name
#define SM_ICU_NAME(name) SM_ICU_NAME_TEXT(name)
// `name` is written as the header declares it; its macro expands to the versioned name.
#define SM_ICU_FUNCTION(name) reinterpret_cast<decltype(&name)>(::sm::icu::symbol(SM_ICU_NAME(name)))
