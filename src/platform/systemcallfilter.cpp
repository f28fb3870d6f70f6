#include "platform/systemcallfilter.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

int deny(scmp_filter_ctx filter, int call, int error = EPERM)
{
    return seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0);
}

} // namespace

bool restrictSystemCalls()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    int failed = 0;
    // Other processes, the kernel's state and its attack surface.
    for (const int call : { SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
             SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(unshare),
             SCMP_SYS(setns), SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(bpf),
             SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load),
             SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module), SCMP_SYS(reboot),
             SCMP_SYS(swapon), SCMP_SYS(swapoff), SCMP_SYS(acct), SCMP_SYS(quotactl), SCMP_SYS(syslog),
             SCMP_SYS(open_by_handle_at), SCMP_SYS(name_to_handle_at), SCMP_SYS(fanotify_init),
             SCMP_SYS(open_tree), SCMP_SYS(move_mount), SCMP_SYS(fsopen), SCMP_SYS(fsmount), SCMP_SYS(fspick),
             SCMP_SYS(settimeofday), SCMP_SYS(clock_settime), SCMP_SYS(adjtimex), SCMP_SYS(iopl),
             SCMP_SYS(ioperm), SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(kcmp),
             SCMP_SYS(process_madvise), SCMP_SYS(process_mrelease) })
        failed |= deny(filter, call);
    // io_uring does reads, writes and opens that the rules here never see.
    for (const int call : { SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register) })
        failed |= deny(filter, call, ENOSYS);
    // No way out through the network, even a local one.
    for (const int call : { SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept),
             SCMP_SYS(accept4) })
        failed |= deny(filter, call);
    failed |= seccomp_rule_add(
        filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX));
    // Typing into the terminal it came from.
    failed |= seccomp_rule_add(
        filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, TIOCSTI));
    // New namespaces; clone3 hides its flags in memory, so it is refused as
    // unknown and the C library falls back to clone.
    for (const scmp_datum_t flag : { CLONE_NEWUSER, CLONE_NEWNS, CLONE_NEWNET, CLONE_NEWPID, CLONE_NEWIPC,
             CLONE_NEWUTS, CLONE_NEWCGROUP })
        failed |= seccomp_rule_add(
            filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
    failed |= deny(filter, SCMP_SYS(clone3), ENOSYS);
    const bool loaded = failed == 0 && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

bool forbidFileChanges()
{
    // The kernel's structure, by ABI: the file system rights (1), the
    // network rights (4), the scopes (6).
    struct Ruleset {
        std::uint64_t handledFs = 0;
        std::uint64_t handledNet = 0;
        std::uint64_t scoped = 0;
    } ruleset;
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u /* VERSION */);
    if (abi < 1)
        return false;
    // Every right that changes the file system, as far as this ABI knows;
    // no rule grants any of them anywhere.
    ruleset.handledFs = (1ull << 1) | (0x1ffull << 4) /* write, remove and make */;
    if (abi >= 2)
        ruleset.handledFs |= 1ull << 13; // refer
    if (abi >= 3)
        ruleset.handledFs |= 1ull << 14; // truncate
    size_t size = sizeof ruleset.handledFs;
    if (abi >= 6) {
        ruleset.scoped = (1ull << 0) | (1ull << 1); // abstract sockets, signals
        size = sizeof ruleset;
    }
    const long fd = ::syscall(SYS_landlock_create_ruleset, &ruleset, size, 0u);
    if (fd < 0)
        return false;
    const bool restricted = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::syscall(SYS_landlock_restrict_self, int(fd), 0u) == 0;
    ::close(int(fd));
    return restricted;
}

bool restrictSignalsToSelf()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    const scmp_datum_t self = scmp_datum_t(::getpid());
    int failed = 0;
    // The first argument is the target process (the thread group for
    // tgkill); a thread of our own is always in our group.
    for (const int call : { SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo) })
        failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 1, SCMP_A0(SCMP_CMP_NE, self));
    // tkill names a thread, of any process: not needed by anything of ours.
    failed |= deny(filter, SCMP_SYS(tkill));
    const bool loaded = failed == 0 && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

} // namespace tarnwick::platform
