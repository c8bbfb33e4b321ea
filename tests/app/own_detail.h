// A detail window of a test's own, shown where it is and destroyed at the
// end, without a main window.
#pragma once

#include <QCoreApplication>
#include <QEvent>

#include "detail/detail_dlg.h"
#include "platform/rect.h"

namespace apptest {

inline void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class OwnDetail {
public:
    OwnDetail() {
        m_slot = new CDetailDlg(&m_slot, &m_rect);
        // The owner places and shows the window; here it is shown where it is.
        m_slot->show();
    }
    ~OwnDetail() {
        if (m_slot) m_slot->DestroyWindow();
        FlushDeletes();
    }
    OwnDetail(const OwnDetail&) = delete;
    OwnDetail& operator=(const OwnDetail&) = delete;
    CDetailDlg* operator->() const { return m_slot; }
    CDetailDlg* get() const { return m_slot; }

private:
    CDetailDlg* m_slot = nullptr;
    CRect m_rect;
};

}  // namespace apptest
