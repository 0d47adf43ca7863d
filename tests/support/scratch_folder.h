#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "foundation/raw_string.h"
#include "support/raw_text.h"

namespace TestFiles {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder for one test, removed
// with everything in it afterwards. Names are UTF-8.
class ScratchFolder {
public:
    ScratchFolder() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::random_device random;
        const std::string name = std::string("quillory-") + (test ? test->name() : "test") + "-" +
                                 std::to_string(random());
        root_ = fs::temp_directory_path() / fs::u8path(name);
        fs::create_directories(root_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    fs::path Path(const std::string& name) const { return root_ / fs::u8path(name); }
    // The UTF-8 path of a name in the folder, as the program's operations take it.
    std::string PathText(const std::string& name) const { return Path(name).u8string(); }
    RawLayer::RawString PathOf(const std::string& name) const {
        return TestText::Utf8(PathText(name));
    }
    std::string RootText() const { return root_.u8string(); }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const {
        std::error_code ignored;
        return fs::exists(fs::symlink_status(Path(name), ignored));
    }

private:
    fs::path root_;
};

}  // namespace TestFiles
