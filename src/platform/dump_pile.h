#pragma once

namespace Platform {

// Which files of the dump folder are earlier dumps of this program that a new
// dump makes one too many: the folder keeps the kKept newest, the new one
// included. Dumps of this program are the names that differ from the new
// dump's only in its time stamp (the same length, a digit wherever the new
// stamp has one, the same unit everywhere else); stamps sort as times. Holds
// its own copies and allocates nothing: it runs while a crash is handled.
class DumpPile {
public:
    static constexpr int kKept = 5;

    // stampAt and stampLength: where the stamp lies in newName.
    DumpPile(const char* newName, int stampAt, int stampLength);

    // The first pass: every name the folder holds.
    void Count(const char* name);
    // The second pass: whether name is one of the dumps to remove. The new
    // dump never is, whatever the clock said when the others were written.
    bool IsSurplus(const char* name) const;

private:
    static constexpr int kLongestStamp = 32;

    bool IsEarlierDump(const char* name) const;
    // Negative, zero or positive as the stamp in name is older, the same or newer than stamp.
    int CompareStamp(const char* name, const char* stamp) const;

    const char* newName_;
    int nameLength_ = 0;
    int stampAt_;
    int stampLength_;
    // The newest stamps counted, newest first; the new dump is not among them.
    char newest_[kKept - 1][kLongestStamp];
    int held_ = 0;
};

}  // namespace Platform
