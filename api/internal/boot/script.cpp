/*
 * Writes the iPXE script as one string: a dispatch on the build architecture, then a section for
 * each of amd64 and arm64. Host and architecture list come from the configuration, where other
 * architecture names have no effect here. The file paths must match those FileFor accepts in the
 * listener.
 */
#include "api/internal/boot/script.hpp"

#include <algorithm>

#include "api/internal/config/boot.hpp"

namespace central::boot {
namespace {

constexpr std::string_view kKernelArgs =
    "talos.platform=metal console=tty0 init_on_alloc=1 slab_nomerge pti=on consoleblank=0 "
    "nvme_core.io_timeout=4294967295 printk.devkmsg=on ima_template=ima-ng ima_appraise=fix ima_hash=sha512 "
    "selinux=1 net.ifnames=0";

}  // namespace

std::string Script(const config::Config& cfg) {
    std::string host = config::BootURLHost(cfg);
    auto archs = config::BootArchitectures(cfg);
    auto has = [&](std::string_view a) {
        return std::find(archs.begin(), archs.end(), a) != archs.end();
    };
    // A failing command ends an iPXE script, so the trailing || lets an unmatched iseq go on to
    // the next line.
    std::string s =
        "#!ipxe\n"
        "imgfree\n"
        // undionly.kpxe and iPXE's BIOS ROMs are i386 builds that boot 64-bit kernels.
        "iseq ${buildarch} x86_64 && goto amd64 ||\n"
        "iseq ${buildarch} i386 && goto amd64 ||\n"
        "iseq ${buildarch} arm64 && goto arm64 ||\n"
        "echo This server has no Talos boot files for iPXE's ${buildarch} architecture\n"
        "exit 1\n";
    // Both labels are written in any case, as the gotos above need their targets; exit keeps a
    // missing architecture from running into the next section.
    for (std::string_view arch : {"amd64", "arm64"}) {
        s += ":" + std::string(arch) + "\n";
        if (!has(arch)) {
            s += "echo This server has no " + std::string(arch) + " boot files: add " +
                 std::string(arch) +
                 " to cluster.nodes.talos.architectures and download the boot assets again\n"
                 "exit 1\n";
            continue;
        }
        std::string base = "http://" + host + "/" + std::string(arch);
        // initrd= names the image below: EFI-stub kernels booted by older iPXE builds find
        // their initramfs only through it.
        s += "kernel " + base + "/vmlinuz initrd=initramfs.xz " + std::string(kKernelArgs) + "\n";
        s += "initrd " + base + "/initramfs.xz\n";
        s += "boot\n";
    }
    return s;
}

}  // namespace central::boot
