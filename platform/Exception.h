/*
 * Defines the program's exception types: one base class over std::runtime_error that holds the
 * message text, and a set of empty subclasses declared through one macro. Catching a base catches
 * its subclasses, so a handler for EStreamError also takes EFOpenError, EFCreateError, EReadError
 * and EWriteError.
 */
#pragma once
// The exception hierarchy: every failure carries the English message a person reads.
#include <stdexcept>
#include <string>

#include <QString>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    explicit Exception(const char* message) : std::runtime_error(message) {}
    // toStdString stores the message as UTF-8 bytes, which QMessage decodes back.
    explicit Exception(const QString& message) : std::runtime_error(message.toStdString()) {}
    std::string Message() const { return what(); }
    QString QMessage() const { return QString::fromUtf8(what()); }
};

// Each declared class inherits all base constructors, so it accepts the same three message forms.
#define KV_DECLARE_EXCEPTION(Name, Base)        \
    class Name : public Base {                  \
    public:                                     \
        using Base::Base;                       \
    };

KV_DECLARE_EXCEPTION(EDatabaseError, Exception)
KV_DECLARE_EXCEPTION(EConvertError, Exception)
KV_DECLARE_EXCEPTION(EInvalidOperation, Exception)
KV_DECLARE_EXCEPTION(EInvalidArgument, Exception)
KV_DECLARE_EXCEPTION(EListError, Exception)
KV_DECLARE_EXCEPTION(ERegistryException, Exception)
KV_DECLARE_EXCEPTION(EStreamError, Exception)
KV_DECLARE_EXCEPTION(EFOpenError, EStreamError)
KV_DECLARE_EXCEPTION(EFCreateError, EStreamError)
KV_DECLARE_EXCEPTION(EReadError, EStreamError)
KV_DECLARE_EXCEPTION(EWriteError, EStreamError)
KV_DECLARE_EXCEPTION(EOSError, Exception)
KV_DECLARE_EXCEPTION(EInvalidCast, Exception)
// Silent abort: unwinds without a message box.
KV_DECLARE_EXCEPTION(EAbort, Exception)
