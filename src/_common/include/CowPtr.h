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
    CowPtr(const CowPtr& other) : m_detach(other.m_detach), m_body(other.m_body)
    {
        if (m_body)
            ++m_body->uses;
    }
    CowPtr(CowPtr&& other) noexcept : m_detach(other.m_detach), m_body(std::exchange(other.m_body, nullptr)) {}
    // A handle on a fresh body holding value.
    explicit CowPtr(T value) : m_body(new Body{std::move(value), 1}) {}

    // The target keeps its own detach flag.
    CowPtr& operator=(const CowPtr& other)
    {
        if (m_body == other.m_body)
            return *this;
        if (other.m_body)
            ++other.m_body->uses;
        Release();
        m_body = other.m_body;
        return *this;
    }
    CowPtr& operator=(CowPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_body = std::exchange(other.m_body, nullptr);
        }
        return *this;
    }
    ~CowPtr() { Release(); }

    // Read access; a handle without a body gets an empty one, kept for the next access.
    const T& GetConst() const
    {
        if (!m_body)
            m_body = new Body{};
        return m_body->value;
    }

    // Write access: a body shared with other handles is copied first, unless the handle may not
    // detach, in which case every sharer sees the change.
    T& GetForWrite()
    {
        if (!m_body) {
            m_body = new Body{};
            return m_body->value;
        }
        if (m_body->uses > 1 && m_detach) {
            // The copy is made before the shared body loses a use: a failed allocation leaves
            // the handle on its old body, with nothing lost.
            Body* copy = new Body{m_body->value, 1};
            --m_body->uses;
            m_body = copy;
        }
        return m_body->value;
    }

    // Drops the body: the handle is empty again.
    void Reset() { Release(); }

    bool HasBody() const { return m_body != nullptr; }
    std::int32_t UseCount() const { return m_body ? m_body->uses : 0; }
    bool SharesBodyWith(const CowPtr& other) const { return m_body && m_body == other.m_body; }
    bool CanDetach() const { return m_detach; }
    void SetDetach(bool detach) { m_detach = detach; }

private:
    struct Body {
        T value{};
        std::int32_t uses = 1;
    };

    void Release() noexcept
    {
        if (m_body && --m_body->uses == 0)
            delete m_body;
        m_body = nullptr;
    }

    bool m_detach = true;
    mutable Body* m_body = nullptr;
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
