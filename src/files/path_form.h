#pragma once

#include <string>

#include "foundation/raw_string.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"

namespace RawLayer {

// The paths of one system call in the one form they all take: narrow when
// each is narrow or empty, wide otherwise (a path that needs converting, or a
// mix, turns every path wide). Converted and terminated copies live as long
// as this object.
class PathForm {
public:
    explicit PathForm(const RawString& a, const RawString& b = RawString(),
                      const RawString& c = RawString(), int count = 1);
    PathForm(const PathForm&) = delete;
    PathForm& operator=(const PathForm&) = delete;

    bool IsWide() const { return wide_; }
    // False when a path holds a zero unit: the system would read it only up
    // to there and so act on another file. Such paths name no file; nor do
    // paths that name a device, which no file operation may touch.
    bool IsUsable() const { return usable_; }
    // The first device that one of the paths names (PathDevice::None when they name none).
    Platform::PathDevice Device() const { return device_; }
    Platform::SystemPath operator[](int index) const;

private:
    static constexpr int kMaxPaths = 3;
    bool wide_ = false;
    bool usable_ = true;
    Platform::PathDevice device_ = Platform::PathDevice::None;
    int count_;
    RawString held_[kMaxPaths];
};

// The path as the system names the file, for messages (see
// Platform::PathForMessages).
std::string PathText(const RawString& path);

}  // namespace RawLayer
