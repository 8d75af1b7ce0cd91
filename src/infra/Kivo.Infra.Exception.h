#pragma once

#include <QString>
#include <exception>
#include <string>

namespace kivo {

// Every layer raises its own subclass; the message is the Portuguese text for the attendant.
class Exception : public std::exception
{
public:
    explicit Exception(const QString& message) : FMessage(message), FUtf8(message.toStdString()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

// Message text of any exception, for log lines and answer panels.
inline QString ExceptionMessage(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Exception*>(&error)) {
        return own->Message();
    }
    return QString::fromUtf8(error.what());
}

} // namespace kivo

#define KIVO_DECLARE_EXCEPTION(Name, Base)                                                                             \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
    }
