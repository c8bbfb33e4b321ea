#include "platform/qt/private_message.h"

#include <QCoreApplication>

PrivateMessageEvent::PrivateMessageEvent(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
    : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

QEvent::Type PrivateMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostPrivateMessage(QObject* receiver, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new PrivateMessageEvent(message, wParam, lParam));
}
