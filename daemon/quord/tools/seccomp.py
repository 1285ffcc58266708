"""The system calls a command never needs, refused inside its sandbox (a seccomp filter for bubblewrap).

The namespaces and Landlock keep a command in; this narrows what of the kernel
it can reach at all: the kernel keyrings (where the desktop may keep secrets),
loading kernel code, eBPF, perf events, userfaultfd and io_uring (the kernel's
most attacked interfaces), mounting, swapping, rebooting, the kernel log, and
pushing keys into a terminal (TIOCSTI, TIOCLINUX). Each is answered with EPERM,
so a program that tries says "Operation not permitted" instead of dying. On an
architecture without a table here no filter is added.
"""

from __future__ import annotations

import errno
import os
import platform
import struct
from typing import Optional

# struct seccomp_data: nr at 0, arch at 4, args from 16 (8 bytes each; the low half first).
_NR, _ARCH, _ARG1_LOW = 0, 4, 24
_LD_W_ABS, _JEQ_K, _JGE_K, _RET_K = 0x20, 0x15, 0x35, 0x06
_RET_ALLOW, _RET_ERRNO, _RET_KILL = 0x7FFF0000, 0x00050000, 0x80000000
TIOCSTI, TIOCLINUX = 0x5412, 0x541C

# name: (x86_64, aarch64)
REFUSED = {
    "keyctl": (250, 219), "add_key": (248, 217), "request_key": (249, 218),
    "bpf": (321, 280), "perf_event_open": (298, 241), "userfaultfd": (323, 282),
    "io_uring_setup": (425, 425), "io_uring_enter": (426, 426), "io_uring_register": (427, 427),
    "kexec_load": (246, 104), "kexec_file_load": (320, 294), "init_module": (175, 105),
    "finit_module": (313, 273), "delete_module": (176, 106),
    "mount": (165, 40), "umount2": (166, 39), "pivot_root": (155, 41), "open_tree": (428, 428),
    "move_mount": (429, 429), "fsopen": (430, 430), "fsconfig": (431, 431), "fsmount": (432, 432),
    "fspick": (433, 433), "mount_setattr": (442, 442),
    "acct": (163, 89), "swapon": (167, 224), "swapoff": (168, 225), "reboot": (169, 142),
    "syslog": (103, 116), "quotactl": (179, 60),
}
IOCTL = (16, 29)
ARCHES = {"x86_64": (0, 0xC000003E), "aarch64": (1, 0xC00000B7)}
_X32_BIT = 0x40000000


def _op(code: int, k: int, jt: int = 0, jf: int = 0) -> bytes:
    return struct.pack("=HBBI", code, jt, jf, k)


def program(machine: Optional[str] = None) -> Optional[bytes]:
    """The compiled filter for this machine's architecture (None where there is no table)."""
    arch = ARCHES.get(machine or platform.machine())
    if arch is None:
        return None
    column, audit_arch = arch
    refused = sorted({numbers[column] for numbers in REFUSED.values()})
    eperm = _RET_ERRNO | errno.EPERM
    ops = [_op(_LD_W_ABS, _ARCH), _op(_JEQ_K, audit_arch, 1, 0), _op(_RET_K, _RET_KILL),
           _op(_LD_W_ABS, _NR)]
    if column == 0:
        ops += [_op(_JGE_K, _X32_BIT, 0, 1), _op(_RET_K, eperm)]  # the x32 calls of the same kernel
    for number in refused:
        ops += [_op(_JEQ_K, number, 0, 1), _op(_RET_K, eperm)]
    ops += [_op(_JEQ_K, IOCTL[column], 0, 5), _op(_LD_W_ABS, _ARG1_LOW),
            _op(_JEQ_K, TIOCSTI, 2, 0), _op(_JEQ_K, TIOCLINUX, 1, 0), _op(_RET_K, _RET_ALLOW),
            _op(_RET_K, eperm)]
    ops.append(_op(_RET_K, _RET_ALLOW))
    return b"".join(ops)


def program_fd(machine: Optional[str] = None) -> Optional[int]:
    """A descriptor bubblewrap reads the filter from (--seccomp FD), or None."""
    code = program(machine)
    if code is None:
        return None
    fd = os.memfd_create("tamsel-seccomp", os.MFD_CLOEXEC)
    os.write(fd, code)
    os.lseek(fd, 0, os.SEEK_SET)
    return fd
