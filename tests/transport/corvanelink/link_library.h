// Test access to libcorvanelink.so as the engine gets it: loaded by path at run time.
// Each LinkLibrary loads a private copy, so every test starts with an empty port table.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "transport/corvanelink/corvanelink.h"

namespace vy::test {

// Owns one loaded copy of the library and the function pointers bound in the constructor. The
// pointers are good only while the object lives, since its destructor unloads the copy.
class LinkLibrary {
public:
    LinkLibrary()
    {
        static std::atomic<int> copies{0};
        namespace fs = std::filesystem;
        fs::path built = fs::path(VY_BINARY_DIR) / "src/transport/corvanelink/libcorvanelink.so";
        // dlopen hands back the library already loaded when given the same file again, so each
        // object needs a file of its own; process id and counter keep the names apart across
        // processes and threads.
        fs::path copy = fs::temp_directory_path() /
                        ("corvanelink-" + std::to_string(getpid()) + "-" + std::to_string(copies++) + ".so");
        fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
        handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The loaded mapping outlives the directory entry, so the file can go at once, and it goes
        // before the check so that a failed load leaves none behind.
        fs::remove(copy);
        if (!handle_)
            throw std::runtime_error(dlerror());
        bind(OpenComm, "OpenComm");
        bind(CloseComm, "CloseComm");
        bind(ConfigComm, "ConfigComm");
        bind(GetInBuffCnt, "GetInBuffCnt");
        bind(ReadComm, "ReadComm");
        bind(WriteComm, "WriteComm");
        bind(SleepDll, "SleepDll");
        bind(SetCheckSum, "SetCheckSum");
        bind(SetTestEcho, "SetTestEcho");
        bind(Transmit, "Transmit");
        bind(CheckRecCount, "CheckRecCount");
        bind(ProgramFlash, "ProgramFlash");
        bind(DumpRamMemory, "DumpRamMemory");
    }
    ~LinkLibrary() { dlclose(handle_); }
    LinkLibrary(const LinkLibrary&) = delete;
    LinkLibrary& operator=(const LinkLibrary&) = delete;

    // The types follow the header's declarations, and decltype does not evaluate its operand, so
    // these members do not need the library at link time.
    decltype(&::OpenComm) OpenComm;
    decltype(&::CloseComm) CloseComm;
    decltype(&::ConfigComm) ConfigComm;
    decltype(&::GetInBuffCnt) GetInBuffCnt;
    decltype(&::ReadComm) ReadComm;
    decltype(&::WriteComm) WriteComm;
    decltype(&::SleepDll) SleepDll;
    decltype(&::SetCheckSum) SetCheckSum;
    decltype(&::SetTestEcho) SetTestEcho;
    decltype(&::Transmit) Transmit;
    decltype(&::CheckRecCount) CheckRecCount;
    decltype(&::ProgramFlash) ProgramFlash;
    decltype(&::DumpRamMemory) DumpRamMemory;

private:
    template <typename F>
    void bind(F& function, const char* name)
    {
        // dlsym knows no types: the name passed must match the member, or calls go through a wrong
        // signature.
        function = reinterpret_cast<F>(dlsym(handle_, name));
        if (!function)
            throw std::runtime_error(std::string("missing export ") + name);
    }

    void* handle_;
};

}  // namespace vy::test
