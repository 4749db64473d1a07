// An owning reference to an object whose class may still be incomplete where the reference is held.
//
// The board record owns objects (the acquisition thread, the digital I/O handler) whose classes
// include the board record in turn. The deleter is chosen where the object is made, in a unit
// that knows the whole class, so holders only need a forward declaration.
#pragma once

#include <memory>
#include <utility>

template <class T> struct TOwnedDeleter {
    void (*Free)(T*) noexcept = nullptr;
    void operator()(T* object) const noexcept {
        if (Free != nullptr) Free(object);
    }
};

template <class T> using TOwnedRef = std::unique_ptr<T, TOwnedDeleter<T>>;

// Makes a T owned by a TOwnedRef; null when the object cannot be made. Call only where T is complete.
template <class T, class... Args> TOwnedRef<T> MakeOwnedRef(Args&&... args) noexcept {
    try {
        return TOwnedRef<T>(new T(std::forward<Args>(args)...),
                            TOwnedDeleter<T>{[](T* object) noexcept { delete object; }});
    } catch (...) {
        return TOwnedRef<T>();
    }
}
