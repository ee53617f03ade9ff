// The program's main in miniature, for the install script's tests: its first step is the
// program's (swapping two folders when asked, putting a folder set aside back).
//
//   exchange_helper --harnwick-exchange A B             the swap; code run at the program's exit
//                                                       would fail it (status 134)
//   exchange_helper --refuse-exchange PROGRAM ARGS...   runs PROGRAM where every exchange is
//                                                       refused, as a file system without one does
//   exchange_helper                                     the first step alone

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "harnwick/start.hpp"

namespace {

// renameat2 with RENAME_EXCHANGE among its flags fails with EINVAL; every other call runs.
bool refuse_exchange() {
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        // The flags' low word (both architectures are little-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As a crash in a program's exit-time code would: the swap must end the process before.
    if (argc > 1 && std::strcmp(argv[1], harnwick::exchange_option) == 0) std::atexit([] { std::abort(); });
    harnwick::at_start(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--refuse-exchange") == 0) {
        if (!refuse_exchange()) {
            perror("seccomp");
            return 125;
        }
        execv(argv[2], argv + 2);
        perror(argv[2]);
        return 127;
    }
    return 0;
}
