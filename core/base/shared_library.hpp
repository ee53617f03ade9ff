#pragma once
// Libraries opened with dlopen at their first use instead of linked: what the window does not
// need (and the libraries each one brings) then loads after it is shown. A library the program
// cannot run without ends it with a message, as a missing library at start did.

namespace sm::shared_library {

// dlopen(name), local to the caller and bound lazily; ends the program when it fails.
void* open(const char* name);

// The function `name` of an opened library; ends the program, naming `library`, when it has none.
void* symbol(void* handle, const char* library, const char* name);

}  // namespace sm::shared_library
