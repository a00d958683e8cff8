#!/usr/bin/env python3
"""Runs one command inside a small Linux guest booted under QEMU, and returns
its output and exit status.

The machines that build Brisel run a kernel without `uinput` and have no
/dev/input, so real input devices exist only in a guest: Debian's own kernel
(linux-image-amd64), booted with QEMU's software accelerator (TCG), with a
tiny initramfs of busybox and the modules that the guest needs. The guest
sees this machine's root read-only (9p) under a tmpfs overlay, so every
program built here runs there at the same path; the work folder is shared
read-write so that the command can leave files behind. The command's output
comes back over a virtio serial port, its status through the shared folder.

    guest.py --work DIR [--timeout SECONDS] -- COMMAND [ARGS...]

The guest powers off when the command ends; a guest that hangs is stopped
after SECONDS (`timeout` around QEMU) and the run fails. The kernel unpacked
to an ELF image and the initramfs are made once per kernel in DIR/image.
"""
import argparse
import glob
import hashlib
import io
import lzma
import os
import shlex
import shutil
import struct
import subprocess
import sys
import time

# The modules the guest loads, with their dependencies: the virtio bus, the
# console ports, the 9p file systems, the overlay, and the input devices:
# uinput's, and pads' own HID devices through uhid with their drivers.
MODULES = ["virtio_pci", "virtio_console", "9pnet_virtio", "9p", "overlay", "evdev",
           "joydev", "uinput", "uhid", "hid_playstation"]
BUSYBOX = "/bin/busybox"
QBOOT = "/usr/share/qemu/qboot.rom"
SIGNATURE_MAGIC = b"~Module signature appended~\n"

# The guest's first process: loads the modules, mounts this machine's root
# under an overlay, runs the command there and powers off.
INIT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /proc /sys /dev /lower /rw /root
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules/order); do insmod /modules/$m.ko || echo "guest: insmod $m failed"; done
stop() { sync; reboot -f; }
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /lower || stop
mount -t tmpfs -o mode=0755 rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /root || stop
# The guest's /tmp starts empty, but the folders under it that the command
# needs (a checkout or a build there) are kept: held aside, then put back.
keep=$(echo "$brisel_keep" | tr , ' ')
for d in $keep; do mkdir -p "/keep$d" && mount -o bind "/root$d" "/keep$d" || stop; done
mount -t tmpfs -o mode=1777 tmp /root/tmp
for d in $keep; do mkdir -p "/root$d" && mount -o bind "/keep$d" "/root$d" || stop; done
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 work "/root$brisel_work" || stop
mount -t proc proc /root/proc
mount -t sysfs sys /root/sys
mount -t devtmpfs dev /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /root/dev/pts
ln -sf pts/ptmx /root/dev/ptmx 2>/dev/null
mount -t tmpfs -o mode=1777 shm /root/dev/shm
mount -t tmpfs -o mode=0755 run /root/run
port=$(for p in /sys/class/virtio-ports/*; do [ "$(cat $p/name)" = brisel.out ] && basename $p; done)
[ -n "$port" ] || { echo "guest: no output port"; stop; }
chroot /root /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
  TERM=dumb LANG=C.UTF-8 /bin/sh "$brisel_work/command" >"/dev/$port" 2>&1
echo $? >"/root$brisel_work/status"
stop
"""


def fail(text):
    print("guest.py: " + text, file=sys.stderr)
    sys.exit(2)


def kernel():
    """The newest installed kernel that has its modules: (version, vmlinuz)."""
    found = []
    for path in glob.glob("/boot/vmlinuz-*"):
        version = os.path.basename(path)[len("vmlinuz-"):]
        if os.path.exists(f"/lib/modules/{version}/modules.dep"):
            found.append((os.path.getmtime(path), version, path))
    if not found:
        fail("no kernel in /boot with its modules (install linux-image-amd64: scripts/setup)")
    _, version, path = max(found)
    return version, path


def unpack_vmlinux(vmlinuz):
    """The ELF kernel inside a bzImage: QEMU boots it directly through its PVH
    entry, which saves the guest the decompression (about 12 s under TCG)."""
    data = open(vmlinuz, "rb").read()
    for magic, opener in ((b"\xfd7zXZ\x00", lambda: lzma.LZMADecompressor(lzma.FORMAT_XZ)),
                          (b"\x28\xb5\x2f\xfd", None), (b"\x1f\x8b\x08", None)):
        at = data.find(magic)
        if at < 0 or opener is None:
            continue
        try:
            image = opener().decompress(data[at:])
        except lzma.LZMAError:
            continue
        if image.startswith(b"\x7fELF"):
            return image
    fail(f"cannot unpack {vmlinuz} (only xz-compressed kernels are handled)")


def module_order(version):
    """The modules to load, each after those it depends on: (name, path)."""
    base = f"/lib/modules/{version}"
    deps = {}
    for line in open(os.path.join(base, "modules.dep")):
        target, _, rest = line.partition(":")
        deps[target] = rest.split()
    by_name = {os.path.basename(p).split(".ko")[0].replace("-", "_"): p for p in deps}
    builtin = set()
    if os.path.exists(os.path.join(base, "modules.builtin")):
        builtin = {os.path.basename(l.strip()).split(".ko")[0].replace("-", "_")
                   for l in open(os.path.join(base, "modules.builtin"))}
    order, seen = [], set()

    def visit(path):
        if path in seen:
            return
        seen.add(path)
        for dep in deps[path]:
            visit(dep)
        order.append(path)

    for name in MODULES:
        if name in by_name:
            visit(by_name[name])
        elif name not in builtin:
            fail(f"kernel {version} has no module {name}")
    return [(os.path.basename(p).split(".ko")[0], os.path.join(base, p)) for p in order]


def unsigned(module):
    """A module without its appended signature: checking signatures is slow
    under TCG, and the kernel loads unsigned modules (tainted) all the same."""
    data = open(module, "rb").read()
    if data.endswith(SIGNATURE_MAGIC):
        # struct module_signature (12 bytes, length big-endian last) precedes the magic.
        info = data[-len(SIGNATURE_MAGIC) - 12:-len(SIGNATURE_MAGIC)]
        (length,) = struct.unpack(">I", info[8:12])
        data = data[:len(data) - len(SIGNATURE_MAGIC) - 12 - length]
    return data


def cpio(entries):
    """A newc cpio archive of (name, mode, data) entries."""
    out = io.BytesIO()
    for ino, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
        encoded = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08x}" for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0))
        out.write(header.encode() + encoded)
        out.write(b"\0" * (-(110 + len(encoded)) % 4))
        out.write(data)
        out.write(b"\0" * (-len(data) % 4))
    return out.getvalue()


def image(work):
    """Makes (once per kernel and per version of this script) the unpacked
    kernel and the initramfs; returns their paths."""
    version, vmlinuz = kernel()
    stamp = hashlib.sha256(open(__file__, "rb").read() + version.encode()).hexdigest()[:16]
    folder = os.path.join(work, "image")
    vmlinux = os.path.join(folder, f"vmlinux-{version}")
    initramfs = os.path.join(folder, f"initramfs-{version}-{stamp}.cpio")
    if os.path.exists(vmlinux) and os.path.exists(initramfs):
        return vmlinux, initramfs
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    modules = module_order(version)
    entries = [("bin", 0o40755, b""), ("modules", 0o40755, b""),
               ("init", 0o100755, INIT.encode()),
               ("bin/busybox", 0o100755, open(BUSYBOX, "rb").read()),
               ("modules/order", 0o100644, "\n".join(n for n, _ in modules).encode() + b"\n")]
    entries += [(f"modules/{n}.ko", 0o100644, unsigned(p)) for n, p in modules]
    for path, data in ((vmlinux, unpack_vmlinux(vmlinuz)), (initramfs, cpio(entries))):
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)
    return vmlinux, initramfs


def kept_under_tmp(paths):
    """The folders right under /tmp that hold any of `paths` (the work
    folder, the checkout, the build, the current folder): the guest mounts a
    fresh /tmp, and keeps these in it."""
    kept = set()
    for path in paths:
        parts = os.path.realpath(path).split("/")
        if len(parts) > 2 and parts[1] == "tmp" and parts[2]:
            kept.add("/tmp/" + parts[2])
    for folder in kept:
        if not all(c.isalnum() or c in "._+-" for c in os.path.basename(folder)):
            fail("a folder under /tmp that the guest keeps must have a plain name "
                 "(letters, digits, . _ + -): " + folder)
    return sorted(kept)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    if any(c.isspace() for c in work):
        fail("the work folder's path must have no spaces: " + work)
    os.makedirs(work, exist_ok=True)
    vmlinux, initramfs = image(work)

    for name in ("status", "out.log", "console.log"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    with open(os.path.join(work, "command"), "w") as f:
        f.write(f"cd {shlex.quote(os.getcwd())} 2>/dev/null || cd /\n")
        f.write("exec " + shlex.join(args.command) + "\n")

    here = os.path.dirname(os.path.abspath(__file__))
    keep = kept_under_tmp([work, os.getcwd(), here] +
                          [a for a in args.command if os.path.isabs(a) and os.path.exists(a)])
    qemu = ["timeout", "-k", "10", str(args.timeout), "qemu-system-x86_64",
            "-M", "pc", "-accel", "tcg", "-bios", QBOOT, "-nodefaults", "-nic", "none",
            "-no-reboot", "-display", "none", "-smp", "1", "-m", "512M",
            "-kernel", vmlinux, "-initrd", initramfs,
            "-append", f"console=hvc0 panic=-1 quiet loglevel=4 brisel_work={work}"
                       f" brisel_keep={','.join(keep)}",
            "-device", "virtio-serial-pci",
            "-chardev", f"file,id=console,path={work}/console.log",
            "-device", "virtconsole,chardev=console",
            "-chardev", f"file,id=out,path={work}/out.log",
            "-device", "virtserialport,chardev=out,name=brisel.out",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,"
                       "multidevs=remap",
            "-virtfs", f"local,path={work},mount_tag=work,security_model=none"]
    started = time.monotonic()
    qemu_status = subprocess.run(qemu, stdin=subprocess.DEVNULL).returncode
    took = time.monotonic() - started

    def show(name):
        path = os.path.join(work, name)
        if os.path.exists(path):
            sys.stdout.write(open(path, errors="replace").read())

    show("out.log")
    status_path = os.path.join(work, "status")
    if not os.path.exists(status_path):
        print(f"guest.py: the guest ended without the command's status after {took:.0f} s "
              f"(QEMU status {qemu_status}; 124 means it hung and was stopped); its console:")
        show("console.log")
        sys.exit(1)
    status = int(open(status_path).read().strip() or "1")
    print(f"guest.py: the command ended with status {status}; the guest ran {took:.0f} s")
    sys.exit(status)


if __name__ == "__main__":
    main()
