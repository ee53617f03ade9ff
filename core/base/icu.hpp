#pragma once
// ICU opened at its first use instead of linked: a program that only fetches
// or lower-cases ASCII never loads its libraries. ICU's headers give the
// types and the versioned names (ucasemap_open is ucasemap_open_72):
//     static const auto open = SM_ICU_FUNCTION(ucasemap_open);
//     if (!open) ...  // ICU could not be loaded: treat as an ICU failure
//     open("", 0, &status);

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdint>

namespace sm::icu {

// The function of that (versioned) name in libicuuc, or null when the
// library or the name is missing.
void* symbol(const char* name);

// u_charType and u_hasBinaryProperty, which report no error: if ICU could
// not be loaded, every character is unassigned and has no property.
std::int8_t char_type(UChar32 c);
bool has_binary_property(UChar32 c, UProperty which);

}  // namespace sm::icu

#define SM_ICU_NAME_TEXT(name) #name
#define SM_ICU_NAME(name) SM_ICU_NAME_TEXT(name)
// `name` is written as the header declares it; its macro expands to the versioned name.
#define SM_ICU_FUNCTION(name) reinterpret_cast<decltype(&name)>(::sm::icu::symbol(SM_ICU_NAME(name)))
