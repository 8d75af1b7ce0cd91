#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>
#include <functional>
#include <memory>

namespace kivo {

// Unscoped on purpose: callers write svInfo / reNo as well as TSeverity::svInfo.
enum TSeverity : int
{
    svInfo = 0,
    svWarn = 1,
    svError = 2,
    svFatal = 3
};

enum TResponse : int
{
    reYes = 0,
    reNo = 1
};

KIVO_DECLARE_EXCEPTION(EMessageAppenderException, Exception);

class IMessage
{
public:
    virtual ~IMessage() = default;
    virtual QString GetText() const = 0;
    virtual TSeverity GetSeverity() const = 0;
};

class IQuestion
{
public:
    virtual ~IQuestion() = default;
    virtual QString GetText() const = 0;
    virtual TResponse GetResponse() const = 0;
    virtual void SetResponse(TResponse pResponse) = 0;
    virtual TResponse GetDefaultFocus() const = 0;
};

class TDefaultMessage : public IMessage
{
public:
    TDefaultMessage(const QString& pText, TSeverity pSeverity) : FText(pText), FSeverity(pSeverity) {}
    QString GetText() const override { return FText; }
    TSeverity GetSeverity() const override { return FSeverity; }

private:
    QString FText;
    TSeverity FSeverity;
};

class TDefaultQuestion : public IQuestion
{
public:
    TDefaultQuestion(const QString& pText, TResponse pDefaultFocus) : FText(pText), FDefaultFocus(pDefaultFocus) {}
    QString GetText() const override { return FText; }
    TResponse GetResponse() const override { return FResponse; }
    void SetResponse(TResponse pResponse) override { FResponse = pResponse; }
    TResponse GetDefaultFocus() const override { return FDefaultFocus; }

private:
    QString FText;
    TResponse FResponse = reYes;
    TResponse FDefaultFocus;
};

// Shows a message or asks a question; returns when the user has answered.
class IMessageAppender
{
public:
    virtual ~IMessageAppender() = default;
    virtual void Append(IMessage& pMessage) = 0;
    virtual void Append(IQuestion& pQuestion) = 0;
};

using TMessageAppenderDelegate = std::function<std::shared_ptr<IMessageAppender>()>;

class IMessageContext
{
public:
    virtual ~IMessageContext() = default;
    virtual void RegisterAppender(TMessageAppenderDelegate pDelegate) = 0;
    virtual void Show(const QString& pText, TSeverity pSeverity) = 0;
    virtual void Show(IMessage& pMessage) = 0;
    virtual TResponse Question(const QString& pText, TResponse pDefaultFocus) = 0;
    virtual TResponse Question(IQuestion& pQuestion) = 0;
};

// Code that informs or asks goes through here instead of opening a box itself, so the
// application decides how messages look and tests can answer them.
class TMessageContext : public IMessageContext
{
public:
    // Replaces the delegate; an appender already resolved stays in use.
    void RegisterAppender(TMessageAppenderDelegate pDelegate) override;
    void Show(const QString& pText, TSeverity pSeverity) override;
    void Show(IMessage& pMessage) override;
    TResponse Question(const QString& pText, TResponse pDefaultFocus) override;
    TResponse Question(IQuestion& pQuestion) override;

private:
    IMessageAppender& Appender();

    TMessageAppenderDelegate FDelegate;
    std::shared_ptr<IMessageAppender> FInstance;
};

// The process-wide context; made on first use when start-up has not made it yet.
IMessageContext& GetMessageContext();
// Start-up makes a fresh context (dropping any earlier registration); tear-down releases it.
void CreateMessageContext();
void ReleaseMessageContext();

} // namespace kivo
