#include "files/path_form.h"

#include "platform/path_rules.h"

namespace RawLayer {

PathForm::PathForm(const RawString& a, const RawString& b, const RawString& c, int count)
    : count_(count) {
    const RawString* paths[kMaxPaths] = {&a, &b, &c};
    for (int i = 0; i < count_; ++i) {
        const RawApiClass form = paths[i]->ApiClass();
        if (form == RawApiClass::WideApi || form == RawApiClass::NeedsWide) {
            wide_ = true;
        }
    }
    for (int i = 0; i < count_; ++i) {
        const RawString& path = *paths[i];
        // Copying a borrowed body makes a real copy, which has the zero unit
        // the system reads up to; any other body is shared.
        held_[i] = wide_ && path.Encoding() != RawEncoding::Wide ? path.AsEncoding(RawEncoding::Wide)
                                                                 : path;
        if (held_[i].FindUnit(held_[i].Whole(), 0) < held_[i].Length()) {
            usable_ = false;
        }
    }
    for (int i = 0; usable_ && i < count_; ++i) {
        device_ = Platform::DeviceOfPath((*this)[i]);
        if (device_ != Platform::PathDevice::None) {
            usable_ = false;
        }
    }
}

Platform::SystemPath PathForm::operator[](int index) const {
    const RawString& path = held_[index];
    if (wide_) {
        return Platform::SystemPath::Wide(path.IsEmpty() ? u"" : path.Units());
    }
    return Platform::SystemPath::Narrow(
        path.IsEmpty() ? "" : reinterpret_cast<const char*>(path.Bytes()));
}

std::string PathText(const RawString& path) {
    const PathForm form(path);
    if (form.IsUsable()) {
        return Platform::PathForMessages(form[0]);
    }
    const RawString utf8 = path.AsEncoding(RawEncoding::Utf8);
    return std::string(reinterpret_cast<const char*>(utf8.Bytes()),
                       static_cast<std::size_t>(utf8.Length()));
}

}  // namespace RawLayer
