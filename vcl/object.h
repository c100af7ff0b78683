// The roots of the class tree: TObject, the persistent base TPersistent with
// its assignment protocol, and the plain event type TNotifyEvent.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vcl {

class TFiler;

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;

    // The class's own name without namespaces: "TMMWave" for mm::TMMWave.
    std::string ClassName() const;

    // Runs just before the object is destroyed through Free (TComponent marks
    // itself destroying here, TThread stops its thread), while the whole
    // object still exists.
    virtual void BeforeDestruction() {}

    // Destroys a heap object: BeforeDestruction, then delete.
    void Free();
};

// Frees a heap object through TObject::Free; nothing for a null pointer.
void Free(TObject* object);

// Frees the object and sets the pointer to null first.
template <class T>
void FreeAndNil(T*& object)
{
    T* doomed = object;
    object = nullptr;
    Free(doomed);
}

// unique_ptr deleter that frees through TObject::Free.
struct TObjectDeleter {
    void operator()(TObject* object) const { Free(object); }
};
template <class T>
using TObjectPtr = std::unique_ptr<T, TObjectDeleter>;

// Constructs a heap object and runs its AfterConstruction hook when it has one
// (a TThread made with CreateSuspended false starts there).
template <class T, class... Args>
T* New(Args&&... args)
{
    T* object = new T(std::forward<Args>(args)...);
    if constexpr (requires { object->AfterConstruction(); }) {
        try {
            object->AfterConstruction();
        } catch (...) {
            Free(object);
            throw;
        }
    }
    return object;
}

// An event with only the sender: procedure(Sender) of the class library.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
    friend class TFiler;

public:
    // Copies Source into this object. The base asks Source to assign itself
    // here (AssignTo); with no Source, or when neither side knows the other,
    // it raises EConvertError "Cannot assign a <source> to a <this>".
    virtual void Assign(TPersistent* Source);

protected:
    // Copies this object into Dest. The base refuses with EConvertError.
    virtual void AssignTo(TPersistent* Dest);
    // Declares the properties that are stored in an unusual form (raw data).
    virtual void DefineProperties(TFiler* Filer) {}

private:
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

}  // namespace vcl
