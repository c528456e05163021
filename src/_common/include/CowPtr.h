// Copy-on-write handles: CowPtr shares one use-counted body between copies of a record and
// copies it on the first write through a handle that may detach; SharedVector is the form whose
// body is a vector (identifier lists, member lists, group rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class T>
class CowPtr {
public:
    CowPtr() = default;
    CowPtr(const CowPtr& other) : m_bits(other.m_bits)
    {
        if (Body* body = other.body())
            ++body->uses;
    }
    CowPtr(CowPtr&& other) noexcept : m_bits(std::exchange(other.m_bits, other.m_bits & kKeepShared)) {}
    // A handle on a fresh body holding value.
    explicit CowPtr(T value) { setBody(new Body{std::move(value), 1}); }

    // The target keeps its own detach flag.
    CowPtr& operator=(const CowPtr& other)
    {
        if (body() == other.body())
            return *this;
        if (Body* body = other.body())
            ++body->uses;
        Release();
        setBody(other.body());
        return *this;
    }
    CowPtr& operator=(CowPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            setBody(other.body());
            other.setBody(nullptr);
        }
        return *this;
    }
    ~CowPtr() { Release(); }

    // Read access; a handle without a body gets an empty one, kept for the next access.
    const T& GetConst() const
    {
        if (!body())
            setBody(new Body{});
        return body()->value;
    }

    // Write access: a body shared with other handles is copied first, unless the handle may not
    // detach, in which case every sharer sees the change.
    T& GetForWrite()
    {
        Body* current = body();
        if (!current) {
            setBody(new Body{});
            return body()->value;
        }
        if (current->uses > 1 && CanDetach()) {
            // The copy is made before the shared body loses a use: a failed allocation leaves
            // the handle on its old body, with nothing lost.
            Body* copy = new Body{current->value, 1};
            --current->uses;
            setBody(copy);
        }
        return body()->value;
    }

    // Drops the body: the handle is empty again.
    void Reset() { Release(); }

    bool HasBody() const { return body() != nullptr; }
    std::int32_t UseCount() const { return body() ? body()->uses : 0; }
    bool SharesBodyWith(const CowPtr& other) const { return body() && body() == other.body(); }
    bool CanDetach() const { return (m_bits & kKeepShared) == 0; }
    void SetDetach(bool detach) { m_bits = detach ? m_bits & ~kKeepShared : m_bits | kKeepShared; }

private:
    struct Body {
        T value{};
        std::int32_t uses = 1;
    };
    // The body's address and, in its lowest bit (a body is aligned to at least four bytes), the
    // handle's detach flag, set when it may not detach: a handle is one pointer wide, which the
    // many records that embed several of them feel.
    static constexpr std::uintptr_t kKeepShared = 1;
    static_assert(alignof(Body) >= 2);

    Body* body() const { return reinterpret_cast<Body*>(m_bits & ~kKeepShared); }
    void setBody(Body* body) const { m_bits = reinterpret_cast<std::uintptr_t>(body) | (m_bits & kKeepShared); }

    void Release() noexcept
    {
        Body* current = body();
        if (current && --current->uses == 0)
            delete current;
        setBody(nullptr);
    }

    mutable std::uintptr_t m_bits = 0;
};

template <class T>
class SharedVector : public CowPtr<std::vector<T>> {
public:
    using Base = CowPtr<std::vector<T>>;
    using Base::Base;
    SharedVector() = default;
    SharedVector(std::initializer_list<T> items) : Base(std::vector<T>(items)) {}

    std::size_t size() const { return Base::HasBody() ? this->GetConst().size() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t index) const { return this->GetConst()[index]; }
    const T& at(std::size_t index) const { return this->GetConst().at(index); }
    typename std::vector<T>::const_iterator begin() const { return this->GetConst().begin(); }
    typename std::vector<T>::const_iterator end() const { return this->GetConst().end(); }
    void push_back(T item) { this->GetForWrite().push_back(std::move(item)); }

    // Element-wise equality (the bodies need not be shared).
    friend bool operator==(const SharedVector& a, const SharedVector& b)
    {
        if (a.SharesBodyWith(b))
            return true;
        return a.size() == b.size() && (a.size() == 0 || a.GetConst() == b.GetConst());
    }
};
