/*
 * Holds the exact texts that tests compare with what the server writes, sends or answers: a
 * dnsmasq file, the JSON form of the configuration, the iPXE boot script and the schematic request
 * body. The addresses, interface and Talos version in them come from the document CompleteYAML
 * builds in harness.cpp, so a change there has to be repeated here. ExampleJSON is a function
 * because the port and domain differ from test to test; the rest are inline constants, so that
 * several test sources can include the header and share one object.
 */
#pragma once
// Expected texts, written out by hand.
#include <string>

namespace apitest {

// The dnsmasq file for CompleteYAML("example.com").
inline const std::string kDnsmasqExample =
    "# Configuration file for dnsmasq.\n"
    "\n"
    "# Basic Settings\n"
    "interface=eth0\n"
    "listen-address=192.168.8.50\n"
    "domain-needed\n"
    "bogus-priv\n"
    "no-resolv\n"
    "\n"
    "# DNS Local Resolution - Central server handles these domains authoritatively\n"
    "local=/example.com/\n"
    "address=/example.com/192.168.8.60\n"
    "local=/int.example.com/\n"
    "address=/int.example.com/192.168.8.60\n"
    "server=1.1.1.1\n"
    "server=8.8.8.8\n"
    "\n"
    "# --- DHCP Settings ---\n"
    "dhcp-range=192.168.8.100,192.168.8.200,12h\n"
    "dhcp-option=3,192.168.8.1\n"
    "dhcp-option=6,192.168.8.50\n"
    "\n"
    "# --- PXE Booting ---\n"
    "enable-tftp\n"
    "tftp-root=/var/ftpd\n"
    "\n"
    "dhcp-match=set:efi-x86_64,option:client-arch,7\n"
    "dhcp-match=set:efi-x86_64,option:client-arch,9\n"
    "dhcp-boot=tag:efi-x86_64,ipxe.efi\n"
    "dhcp-boot=tag:!efi-x86_64,undionly.kpxe\n"
    "\n"
    "dhcp-match=set:efi-arm64,option:client-arch,11\n"
    "dhcp-boot=tag:efi-arm64,ipxe-arm64.efi\n"
    "\n"
    "dhcp-userclass=set:ipxe,iPXE\n"
    "dhcp-boot=tag:ipxe,http://192.168.8.50/boot.ipxe\n"
    "\n"
    "log-queries\n"
    "log-dhcp\n";

// The JSON form of CompleteYAML(port) after loading.
inline std::string ExampleJSON(int port, const std::string& domain = "example.com") {
    // The port goes in as a bare number and the domain goes in twice, the second time behind
    // "int.", just as CompleteYAML derives internalDomain. Port 8080 with the default domain gives
    // "port":8080, "domain":"example.com" and "internalDomain":"int.example.com". The text has no
    // line break at its end.
    return "{\"ostracloud\":{\"repository\":\"\",\"currentPhase\":\"\",\"completedPhases\":null},"
           "\"server\":{\"port\":" +
           std::to_string(port) +
           ",\"host\":\"127.0.0.1\"},"
           "\"cloud\":{\"domain\":\"" +
           domain + "\",\"internalDomain\":\"int." + domain +
           "\","
           "\"dns\":{\"ip\":\"192.168.8.50\"},\"router\":{\"ip\":\"192.168.8.1\"},"
           "\"dhcpRange\":\"192.168.8.100,192.168.8.200\",\"dnsmasq\":{\"interface\":\"eth0\"}},"
           "\"cluster\":{\"endpointIp\":\"192.168.8.60\",\"nodes\":{\"talos\":{\"version\":\"v1.7.0\"}}}}";
}

// boot.ipxe for CompleteYAML: amd64 files for x86-64 and i386 iPXE builds, a plain stop for arm64.
inline const std::string kBootScript =
    "#!ipxe\n"
    "imgfree\n"
    "iseq ${buildarch} x86_64 && goto amd64 ||\n"
    "iseq ${buildarch} i386 && goto amd64 ||\n"
    "iseq ${buildarch} arm64 && goto arm64 ||\n"
    "echo This server has no Talos boot files for iPXE's ${buildarch} architecture\n"
    "exit 1\n"
    ":amd64\n"
    "kernel http://192.168.8.50/amd64/vmlinuz initrd=initramfs.xz talos.platform=metal console=tty0 init_on_alloc=1 "
    "slab_nomerge pti=on consoleblank=0 nvme_core.io_timeout=4294967295 printk.devkmsg=on ima_template=ima-ng "
    "ima_appraise=fix ima_hash=sha512 selinux=1 net.ifnames=0\n"
    "initrd http://192.168.8.50/amd64/initramfs.xz\n"
    "boot\n"
    ":arm64\n"
    "echo This server has no arm64 boot files: add arm64 to cluster.nodes.talos.architectures and download the "
    "boot assets again\n"
    "exit 1\n";

// Compared for equality with the body of the POST to /schematics, so spacing and order count. The
// last line has no newline after it; adding one here makes that comparison fail.
inline const std::string kSchematicBody =
    "customization:\n"
    "  extraKernelArgs:\n"
    "    - net.ifnames=0\n"
    "  systemExtensions:\n"
    "    officialExtensions:\n"
    "      - siderolabs/gvisor\n"
    "      - siderolabs/intel-ucode";

}  // namespace apitest
