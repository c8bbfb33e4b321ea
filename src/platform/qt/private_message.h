// Private window messages: a message number with two parameters, posted to
// a window's object and handled later, in order, by the thread that owns it.
#pragma once

#include <QEvent>
#include <cstdint>

class QObject;

constexpr unsigned WM_USER = 0x0400;

class PrivateMessageEvent final : public QEvent {
public:
    PrivateMessageEvent(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    static QEvent::Type EventType();

    unsigned Message() const { return m_message; }
    std::uintptr_t WParam() const { return m_wParam; }
    std::intptr_t LParam() const { return m_lParam; }

private:
    unsigned m_message;
    std::uintptr_t m_wParam;
    std::intptr_t m_lParam;
};

// Queues the message for the receiver; callable from any thread. The
// receiver handles it in event() when its thread's event loop runs.
void PostPrivateMessage(QObject* receiver, unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
