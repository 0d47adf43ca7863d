#include "platform/dump_pile.h"

namespace Platform {

namespace {

int LengthOf(const char* text) {
    int length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

bool IsDigit(char unit) { return unit >= '0' && unit <= '9'; }

}  // namespace

DumpPile::DumpPile(const char* newName, int stampAt, int stampLength)
    : newName_(newName), stampAt_(stampAt), stampLength_(stampLength) {
    nameLength_ = LengthOf(newName);
    if (stampAt_ < 0 || stampLength_ <= 0 || stampLength_ > kLongestStamp ||
        stampAt_ + stampLength_ > nameLength_) {
        stampLength_ = 0;  // no stamp: nothing counts as another dump
    }
}

bool DumpPile::IsEarlierDump(const char* name) const {
    if (stampLength_ == 0 || LengthOf(name) != nameLength_) {
        return false;
    }
    bool same = true;
    for (int i = 0; i < nameLength_; ++i) {
        const bool inStamp = i >= stampAt_ && i < stampAt_ + stampLength_;
        const bool fits = inStamp && IsDigit(newName_[i]) ? IsDigit(name[i]) : name[i] == newName_[i];
        if (!fits) {
            return false;
        }
        same = same && name[i] == newName_[i];
    }
    return !same;
}

int DumpPile::CompareStamp(const char* name, const char* stamp) const {
    for (int i = 0; i < stampLength_; ++i) {
        const char unit = name[stampAt_ + i];
        if (unit != stamp[i]) {
            return unit < stamp[i] ? -1 : 1;
        }
    }
    return 0;
}

void DumpPile::Count(const char* name) {
    if (!IsEarlierDump(name)) {
        return;
    }
    int at = held_;
    while (at > 0 && CompareStamp(name, newest_[at - 1]) > 0) {
        --at;
    }
    if (at >= kKept - 1) {
        return;  // older than every stamp kept
    }
    const int last = held_ < kKept - 1 ? held_ : kKept - 2;
    for (int i = last; i > at; --i) {
        for (int j = 0; j < stampLength_; ++j) {
            newest_[i][j] = newest_[i - 1][j];
        }
    }
    for (int j = 0; j < stampLength_; ++j) {
        newest_[at][j] = name[stampAt_ + j];
    }
    if (held_ < kKept - 1) {
        ++held_;
    }
}

bool DumpPile::IsSurplus(const char* name) const {
    return held_ == kKept - 1 && IsEarlierDump(name) && CompareStamp(name, newest_[kKept - 2]) < 0;
}

}  // namespace Platform
