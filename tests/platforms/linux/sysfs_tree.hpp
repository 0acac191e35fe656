#pragma once
// A fixture sysfs tree in a temporary folder, laid out like the kernel's: /class/tty entries are
// relative links into /devices, a tty's `device` link points at its parent device, drivers are
// links into /bus. Removed when destroyed. Test thread only.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::test {

class sysfs_tree {
public:
    sysfs_tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sysfs-XXXXXX").string();
        _root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(_root / "class" / "tty");
    }
    ~sysfs_tree() {
        std::error_code ignored;
        std::filesystem::remove_all(_root, ignored);
    }
    sysfs_tree(const sysfs_tree&) = delete;
    sysfs_tree& operator=(const sysfs_tree&) = delete;

    const std::filesystem::path& root() const { return _root; }

    struct usb_device {
        std::string vendor_id;  // empty: no idVendor file
        std::string product;
        std::string interface;  // empty: no interface string
    };

    // A usb-serial port (ttyUSBn): its own device below the interface, driver on that device.
    void add_usb_serial(const std::string& name, const std::string& driver, const usb_device& usb, int bus_port) {
        const auto interface = add_usb(usb, bus_port);
        const auto device = interface / name;
        add_tty(name, device, driver, "usb-serial");
    }

    // A CDC-ACM port (ttyACMn): the interface itself is the device.
    void add_acm(const std::string& name, const usb_device& usb, int bus_port) {
        add_tty(name, add_usb(usb, bus_port), "cdc_acm", "usb");
    }

    // A platform serial port (ttySn) without USB.
    void add_platform(const std::string& name) {
        add_tty(name, _root / "devices" / "platform" / "serial8250", "serial8250", "platform");
    }

    // A virtual terminal: no device link.
    void add_virtual(const std::string& name) {
        const auto tty = _root / "devices" / "virtual" / "tty" / name;
        std::filesystem::create_directories(tty);
        link(tty, _root / "class" / "tty" / name);
    }

    void remove(const std::string& name) { std::filesystem::remove(_root / "class" / "tty" / name); }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

private:
    std::filesystem::path add_usb(const usb_device& usb, int bus_port) {
        const std::string device_name = "1-" + std::to_string(bus_port);
        const auto device = _root / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / device_name;
        const auto interface = device / (device_name + ":1.0");
        std::filesystem::create_directories(interface);
        if (!usb.vendor_id.empty()) {
            write(device / "idVendor", usb.vendor_id + "\n");
        }
        write(device / "product", usb.product + "\n");
        write(interface / "bInterfaceNumber", "00\n");
        if (!usb.interface.empty()) {
            write(interface / "interface", usb.interface + "\n");
        }
        return interface;
    }

    void add_tty(const std::string& name, const std::filesystem::path& device, const std::string& driver,
                 const std::string& bus) {
        const auto tty = device / "tty" / name;
        std::filesystem::create_directories(tty);
        const auto driver_dir = _root / "bus" / bus / "drivers" / driver;
        std::filesystem::create_directories(driver_dir);
        if (!std::filesystem::exists(std::filesystem::symlink_status(device / "driver"))) {
            link(driver_dir, device / "driver");
        }
        link(device, tty / "device");
        link(tty, _root / "class" / "tty" / name);
    }

    static void link(const std::filesystem::path& target, const std::filesystem::path& at) {
        std::filesystem::create_directory_symlink(std::filesystem::relative(target, at.parent_path()), at);
    }

    std::filesystem::path _root;
};

}  // namespace corvane::test
