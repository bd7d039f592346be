#pragma once
// The framework's handles (GDI objects, icons, memory blocks, image lists,
// windows, device contexts): each kind has one table, and a handle becomes
// its object again only through that table. A handle that was never given
// out, whose object is gone, or that belongs to another kind finds nothing
// (null) instead of being dereferenced. A handle's value is its object's
// address, so it stays the same for the object's life and is unique across
// all kinds while the object lives.
//
// OwnedHandles owns each object from Add until Free (or Take); HandleLookup
// refers to objects that live elsewhere, entered while they exist.
// Both may be used from any thread; a table is made once and never
// destroyed, so that objects freed by static destructors still find it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelvsc::fw {

template <class Object, class Handle, class Holder>
class HandleMap {
public:
    HandleMap() = default;
    HandleMap(const HandleMap&) = delete;
    HandleMap& operator=(const HandleMap&) = delete;

    // The handle an object has (or would have) in this table.
    static Handle HandleOf(const Object* object) { return reinterpret_cast<Handle>(const_cast<Object*>(object)); }

    // The live object of handle h, or null.
    Object* Find(Handle h) const {
        if (!h) return nullptr;
        std::lock_guard hold(m_mutex);
        auto it = m_objects.find(Key(h));
        return it == m_objects.end() ? nullptr : &*it->second;
    }

    std::size_t Count() const {
        std::lock_guard hold(m_mutex);
        return m_objects.size();
    }

    // Every live object, in no particular order.
    std::vector<Object*> Objects() const {
        std::lock_guard hold(m_mutex);
        std::vector<Object*> all;
        all.reserve(m_objects.size());
        for (const auto& entry : m_objects) all.push_back(&*entry.second);
        return all;
    }

protected:
    Handle Insert(Holder holder) {
        Object* object = &*holder;
        std::lock_guard hold(m_mutex);
        m_objects.insert_or_assign(static_cast<const void*>(object), std::move(holder));
        return HandleOf(object);
    }
    // Removes h's entry and gives it back (empty when h is not live).
    Holder Extract(Handle h) {
        if (!h) return Holder{};
        std::lock_guard hold(m_mutex);
        auto it = m_objects.find(Key(h));
        if (it == m_objects.end()) return Holder{};
        Holder holder = std::move(it->second);
        m_objects.erase(it);
        return holder;
    }

    void Clear() {
        std::lock_guard hold(m_mutex);
        m_objects.clear();
    }

private:
    static const void* Key(Handle h) { return reinterpret_cast<const void*>(h); }

    mutable std::mutex m_mutex;
    std::unordered_map<const void*, Holder> m_objects;
};

template <class Object, class Handle>
class OwnedHandles : public HandleMap<Object, Handle, std::unique_ptr<Object>> {
public:
    Handle Add(std::unique_ptr<Object> object) { return this->Insert(std::move(object)); }
    // The object of h, no longer in the table (null when h is not live).
    std::unique_ptr<Object> Take(Handle h) { return this->Extract(h); }
    // Frees h's object; false when h is not live.
    bool Free(Handle h) { return Take(h) != nullptr; }
};

template <class Object, class Handle>
class HandleLookup : public HandleMap<Object, Handle, Object*> {
public:
    Handle Enter(Object* object) { return this->Insert(object); }
    void Leave(const Object* object) { this->Extract(this->HandleOf(object)); }
    void LeaveAll() { this->Clear(); }
};

}  // namespace zelvsc::fw
