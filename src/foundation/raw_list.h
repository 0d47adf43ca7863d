#pragma once

#include <cstdint>

#include "foundation/raw_string.h"
#include "platform/lock.h"

namespace RawLayer {

// One element's link. A node is the end marker exactly when its element
// points at the node itself.
struct RawListNode {
    RawListNode* prev;
    RawListNode* next;
    void* element;
};

// The block that every copy of one list shares. The lock guards only the
// share count; appends and walks run on the one thread that owns the lists.
struct RawListBlock {
    Platform::Lock lock;
    std::int32_t shareCount;  // holders beyond the first
    RawListNode sentinel;
    std::int32_t count;
};

class RawListProperty {
public:
    // Frees this list's elements; nodes only know them as untyped pointers.
    class Allocator {
    public:
        virtual ~Allocator() = default;
        virtual void FreeElement(void* element) = 0;
    };
};

class RawListBody : public RawListProperty {
public:
    std::int32_t Count() const { return block_->count; }
    bool IsEmpty() const { return block_->count == 0; }
    std::int32_t ShareCount() const;

protected:
    RawListBody();
    RawListBody(const RawListBody& other);
    RawListBody& operator=(const RawListBody& other);
    ~RawListBody() = default;

    // Drops this object's hold on the block; the last holder frees every
    // element, first to last, through allocator_, and then the block.
    void ReleaseBlock();
    // Release, then a fresh empty block.
    void ResetBlock();
    // Links an already allocated element after the last node.
    void AppendElement(void* element);

    const RawListNode* First() const { return block_->sentinel.next; }
    const RawListNode* End() const { return &block_->sentinel; }

    RawListBlock* block_;
    Allocator* allocator_;
};

template <typename T>
class RawListBodyR : public RawListBody {
public:
    template <typename Ref>
    class Iterator {
    public:
        explicit Iterator(const RawListNode* node) : node_(node) {}
        Ref operator*() const { return *static_cast<T*>(node_->element); }
        auto operator->() const { return &**this; }
        Iterator& operator++() {
            node_ = node_->next;
            return *this;
        }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }
        bool operator!=(const Iterator& other) const { return node_ != other.node_; }

    private:
        const RawListNode* node_;
    };
    using iterator = Iterator<T&>;
    using const_iterator = Iterator<const T&>;

    // Copies see every change, so writing through a non-const walk is seen
    // by every holder of the block.
    iterator begin() { return iterator(First()); }
    iterator end() { return iterator(End()); }
    const_iterator begin() const { return const_iterator(First()); }
    const_iterator end() const { return const_iterator(End()); }

protected:
    RawListBodyR() = default;
    RawListBodyR(const RawListBodyR&) = default;
    RawListBodyR& operator=(const RawListBodyR&) = default;
    ~RawListBodyR() = default;
};

template <typename T>
class RawListAllocator : public RawListProperty::Allocator {
public:
    void FreeElement(void* element) override { FreeItem(static_cast<T*>(element)); }
    virtual void FreeItem(T* element) = 0;
};

struct RawParameterUnit {
    RawString name;
    RawString value;
};

class RawStringListAllocator : public RawListAllocator<RawString> {
public:
    void FreeItem(RawString* element) override;
};

class RawParameterListAllocator : public RawListAllocator<RawParameterUnit> {
public:
    void FreeItem(RawParameterUnit* element) override;
};

template <typename Alloc, typename T>
class RawListR : public Alloc, public RawListBodyR<T> {
public:
    RawListR() { this->allocator_ = static_cast<Alloc*>(this); }
    RawListR(const RawListR& other) : Alloc(), RawListBodyR<T>(other) {
        this->allocator_ = static_cast<Alloc*>(this);
    }
    RawListR& operator=(const RawListR& other) {
        RawListBodyR<T>::operator=(other);
        return *this;
    }
    ~RawListR() override { this->ReleaseBlock(); }

    // A copy of `value` at the end. No lock, no private copy of a shared block.
    void Append(const T& value) {
        T* element = new T(value);
        try {
            this->AppendElement(element);
        } catch (...) {
            this->FreeItem(element);
            throw;
        }
    }
    // Detaches from the current block (other copies keep it) and starts empty.
    void Reset() { this->ResetBlock(); }
};

class RawStringList : public RawListR<RawStringListAllocator, RawString> {
public:
    RawStringList() = default;
    RawStringList(const RawStringList&) = default;
    RawStringList& operator=(const RawStringList&) = default;
    ~RawStringList() override = default;

    // Appends the pieces of text[range] between commas, each trimmed of blanks
    // and tabs, empty pieces included. Returns how many were appended.
    std::int32_t Split(const RawString& text, RawRange range);

    void SetCaseSensitive(bool exact) { caseSensitive_ = exact ? 1 : 0; }
    bool CaseSensitive() const { return caseSensitive_ != 0; }

private:
    std::uint8_t caseSensitive_ = 0;
};

class RawParameterList : public RawListR<RawParameterListAllocator, RawParameterUnit> {
public:
    RawParameterList() = default;
    RawParameterList(const RawParameterList&) = default;
    RawParameterList& operator=(const RawParameterList&) = default;
    ~RawParameterList() override = default;

    using RawListR::Append;
    // A unit sharing the bodies of name and value; duplicate names are kept.
    void Append(const RawString& name, const RawString& value);

    // The first unit whose whole name matches, or nullptr.
    const RawParameterUnit* Find(const RawString& name) const;
    RawParameterUnit* Find(const RawString& name);
    bool Contains(const RawString& name) const { return Find(name) != nullptr; }
    // The found unit's value (shared), else `fallback`.
    RawString ValueOr(const RawString& name, const RawString& fallback) const;
    // Sets the first matching unit's value, appending a unit when none matches.
    void SetValue(const RawString& name, const RawString& value);

    // 0 (the default) compares names ASCII case-insensitively, 1 exactly.
    void SetCaseSensitive(bool exact) { caseSensitive_ = exact ? 1 : 0; }
    bool CaseSensitive() const { return caseSensitive_ != 0; }

private:
    std::uint8_t caseSensitive_ = 0;
};

}  // namespace RawLayer
