/*
 * Defines the base exception's constructor, the raising helpers, and ExceptionMessage, which gets
 * a message by rethrowing.
 */
#include "vcl/exception.h"

#include <new>

namespace vcl {

Exception::Exception(std::string message) : FMessage(std::move(message)) {}

void Abort() { throw EAbort(); }

void OutOfMemoryError() { throw EOutOfMemory(); }

std::string ExceptionMessage(std::exception_ptr error)
{
    if (!error) return {};
    try {
        // Rethrowing sorts the exception by type; Exception is caught before std::exception, from
        // which it derives.
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return EOutOfMemory().Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

}  // namespace vcl
