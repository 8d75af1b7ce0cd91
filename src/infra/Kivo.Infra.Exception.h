#pragma once

#include <QString>
#include <exception>
#include <string>

namespace kivo {

// Every layer raises its own subclass; the message is the Portuguese text for the attendant.
class Exception : public std::exception
{
public:
    explicit Exception(const QString& pMessage) : FMessage(pMessage), FUtf8(pMessage.toStdString()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

// Message text of any exception, for log lines and answer panels.
inline QString ExceptionMessage(const std::exception& pError)
{
    if (const auto* own = dynamic_cast<const Exception*>(&pError)) {
        return own->Message();
    }
    return QString::fromUtf8(pError.what());
}

} // namespace kivo

#define KIVO_DECLARE_EXCEPTION(Name, Base)                                                                             \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
    }
