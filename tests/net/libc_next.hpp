#pragma once
// The libc function that the net test program's own stand-in of the same
// name replaces (socket_audit.cpp, descriptor_shortage.cpp), found with
// dlsym(RTLD_NEXT).

#include <dlfcn.h>

#include <cstdlib>

namespace net::testing {

template <class Function>
Function* libc_next(const char* name) {
    void* found = ::dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::abort();  // nothing can work without it
    }
    return reinterpret_cast<Function*>(found);
}

}  // namespace net::testing
