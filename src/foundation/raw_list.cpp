#include "foundation/raw_list.h"

#include <memory>

namespace RawLayer {

namespace {

RawListBlock* NewBlock() {
    auto* block = new RawListBlock;
    block->shareCount = 0;
    block->sentinel.prev = &block->sentinel;
    block->sentinel.next = &block->sentinel;
    block->sentinel.element = &block->sentinel;
    block->count = 0;
    return block;
}

void Share(RawListBlock* block) {
    Platform::LockGuard guard(block->lock);
    ++block->shareCount;
}

}  // namespace

RawListBody::RawListBody() : block_(NewBlock()), allocator_(nullptr) {}

RawListBody::RawListBody(const RawListBody& other) : block_(other.block_), allocator_(nullptr) {
    Share(block_);
}

RawListBody& RawListBody::operator=(const RawListBody& other) {
    // Taking the new hold first keeps self-assignment and assignment between
    // copies of one block from freeing the block that is being taken.
    Share(other.block_);
    ReleaseBlock();
    block_ = other.block_;
    return *this;
}

std::int32_t RawListBody::ShareCount() const {
    Platform::LockGuard guard(block_->lock);
    return block_->shareCount;
}

void RawListBody::ReleaseBlock() {
    RawListBlock* block = block_;
    std::int32_t holdersBeyondUs;
    {
        Platform::LockGuard guard(block->lock);
        holdersBeyondUs = block->shareCount--;
    }
    if (holdersBeyondUs != 0)
        return;

    RawListNode* sentinel = &block->sentinel;
    while (sentinel->next != sentinel) {
        RawListNode* node = sentinel->next;
        sentinel->next = node->next;
        node->next->prev = sentinel;
        void* element = node->element;
        delete node;
        --block->count;
        if (element)
            allocator_->FreeElement(element);
    }
    // An empty list has no last element to trigger this, so it is done here.
    delete block;
}

void RawListBody::ResetBlock() {
    RawListBlock* fresh = NewBlock();
    ReleaseBlock();
    block_ = fresh;
}

void RawListBody::AppendElement(void* element) {
    RawListNode* sentinel = &block_->sentinel;
    auto* node = new RawListNode{sentinel->prev, sentinel, element};
    sentinel->prev->next = node;
    sentinel->prev = node;
    ++block_->count;
}

void RawStringListAllocator::FreeItem(RawString* element) {
    delete element;
}

void RawParameterListAllocator::FreeItem(RawParameterUnit* element) {
    // Members go in reverse order: the value is released before the name.
    delete element;
}

std::int32_t RawStringList::Split(const RawString& text, RawRange range) {
    const RawString source(text);
    const std::int32_t length = source.Length();
    std::int32_t start = range.begin < 0 ? 0 : range.begin;
    const std::int32_t stop = range.end > length ? length : range.end;
    if (start >= stop)
        return 0;

    static const RawString blanks = RawString::FromCString(" \t");
    const std::int32_t before = Count();
    for (;;) {
        // Unit by unit: a comma cut into a broken multi-byte character still counts.
        std::int32_t comma = start;
        while (comma < stop && source.At(comma) != u',')
            ++comma;
        const bool last = comma >= stop;
        const std::int32_t pieceEnd = last ? stop : comma;
        const RawRange piece = source.TrimSet(RawRange{start, pieceEnd}, blanks);
        Append(RawString::FromRange(source.Encoding(), source, piece));
        if (last)
            break;
        start = comma + 1;
    }
    return Count() - before;
}

void RawParameterList::Append(const RawString& name, const RawString& value) {
    std::unique_ptr<RawParameterUnit> unit(new RawParameterUnit);
    unit->name.Assign(name);
    unit->value.Assign(value);
    AppendElement(unit.get());
    unit.release();
}

RawParameterUnit* RawParameterList::Find(const RawString& name) {
    const bool exact = CaseSensitive();
    for (RawParameterUnit& unit : *this) {
        if (exact ? unit.name.Equals(name) : unit.name.EqualsNoCase(name))
            return &unit;
    }
    return nullptr;
}

const RawParameterUnit* RawParameterList::Find(const RawString& name) const {
    return const_cast<RawParameterList*>(this)->Find(name);
}

RawString RawParameterList::ValueOr(const RawString& name, const RawString& fallback) const {
    const RawParameterUnit* unit = Find(name);
    return unit ? unit->value : fallback;
}

void RawParameterList::SetValue(const RawString& name, const RawString& value) {
    RawParameterUnit* unit = Find(name);
    if (!unit) {
        Append(RawString::FromRange(name.Encoding(), name, name.Whole()), value);
        unit = static_cast<RawParameterUnit*>(block_->sentinel.prev->element);
    }
    unit->value.Assign(value);
}

}  // namespace RawLayer
