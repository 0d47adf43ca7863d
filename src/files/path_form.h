#pragma once

#include "foundation/raw_string.h"
#include "platform/file_system.h"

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
    Platform::SystemPath operator[](int index) const;

private:
    static constexpr int kMaxPaths = 3;
    bool wide_ = false;
    int count_;
    RawString held_[kMaxPaths];
};

}  // namespace RawLayer
