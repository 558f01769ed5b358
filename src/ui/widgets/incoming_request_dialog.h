#pragma once

#include "core/models/transfer.h"

#include "ui/widgets/overlay_dialog.h"
#include <QStringList>

namespace quorvel {

// The question put to the user for one incoming request: accepted() for "Принять",
// rejected() for "Отклонить", Escape and any other way of closing it.
class IncomingRequestDialog : public OverlayDialog
{
public:
    static constexpr int rowHeight = 68;
    static constexpr int maxListHeight = 240;

    explicit IncomingRequestDialog(const IncomingTransferSession &request, QWidget *parent = nullptr);

    // "хочет поделиться с вами файлом" or "хочет отправить вам N файл(ов) · size".
    static QString summaryOf(const IncomingTransferSession &request);
    // The first one or two folders the files come from, in order of first appearance.
    static QStringList folderNames(const IncomingTransferSession &request);
    // "Папка «A» сохранится как есть", "Папки сохранятся как есть: A, B", or nothing.
    static QString folderNote(const IncomingTransferSession &request);
    int listHeight() const { return m_listHeight; }
    // The request as shown, which the answer is for.
    const IncomingTransferSession &request() const { return m_request; }

protected:
    QSize panelSize(QSize room) const override;

private:
    IncomingTransferSession m_request;
    int m_listHeight = 0;
    QWidget *m_content = nullptr;
};

} // namespace quorvel
