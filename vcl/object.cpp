/*
 * Provides class names from runtime type information, destruction through Free, and TPersistent's
 * two-sided assignment protocol.
 */
#include "vcl/object.h"

#include "vcl/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace vcl {

namespace {

std::string Demangle(const char* mangled)
{
    int status = 0;
    // The demangled name is allocated with malloc; on failure the mangled name is kept, and
    // std::free accepts null.
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && readable) ? readable : mangled;
    std::free(readable);
    return name;
}

// "mm::TMMWave" -> "TMMWave"; the namespace of a template argument is kept.
std::string WithoutNamespaces(const std::string& qualified)
{
    const std::size_t templateStart = qualified.find('<');
    // Searching back from the first '<' ignores scopes inside template arguments:
    // "mm::TList<std::string>" gives "TList<std::string>".
    const std::size_t lastScope = qualified.rfind("::", templateStart);
    return lastScope == std::string::npos ? qualified : qualified.substr(lastScope + 2);
}

}  // namespace

std::string TObject::ClassName() const { return WithoutNamespaces(Demangle(typeid(*this).name())); }

void TObject::Free()
{
    BeforeDestruction();
    // Only for objects made with new.
    delete this;
}

void Free(TObject* object)
{
    if (object) object->Free();
}

void TPersistent::Assign(TPersistent* Source)
{
    // AssignError never returns, so a null Source raises "Cannot assign a nil to a ..." before it
    // is dereferenced.
    if (!Source) AssignError(nullptr);
    // Source's AssignTo decides: a class that can copy itself into this type overrides it, and the
    // base refuses.
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const
{
    const std::string sourceName = Source ? Source->ClassName() : "nil";
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

}  // namespace vcl
