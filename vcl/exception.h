// The class library's exception classes. Every exception the library raises
// derives from Exception, which is both a TObject (so it has a ClassName) and a
// std::exception (so what() gives its message).
#pragma once

#include "vcl/object.h"

#include <exception>
#include <string>

namespace vcl {

class Exception : public TObject, public std::exception {
public:
    explicit Exception(std::string message = {});

    const std::string& Message() const { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// The silent exception: the application's exception display ignores it.
class EAbort : public Exception {
public:
    explicit EAbort(std::string message = "Operation aborted") : Exception(std::move(message)) {}
};

class EOutOfMemory : public Exception {
public:
    explicit EOutOfMemory(std::string message = "Out of memory") : Exception(std::move(message)) {}
};

// Raised by conversions, among them the failed Assign of TPersistent.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EThread : public Exception {
public:
    using Exception::Exception;
};

// Index errors of the library's lists ("List index out of bounds (%d)").
class EListError : public Exception {
public:
    using Exception::Exception;
};

class EStringListError : public EListError {
public:
    using EListError::EListError;
};

// Component naming and ownership errors.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// Stream errors.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Raises EAbort.
[[noreturn]] void Abort();
// Raises EOutOfMemory with "Out of memory".
[[noreturn]] void OutOfMemoryError();

// The message of any exception: Exception's Message(), what() of other
// standard exceptions ("Out of memory" for std::bad_alloc), and
// "Unknown exception" for anything else.
std::string ExceptionMessage(std::exception_ptr error);

}  // namespace vcl
