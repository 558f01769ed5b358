#pragma once

#include <QApplication>

namespace quorvel {

class ErrorReporter;

// The application whose event delivery catches what a handler throws: the error is logged
// with the tag "crash", reported once with severity "error", and the program goes on.
class QuorvelApplication : public QApplication
{
public:
    QuorvelApplication(int &argc, char **argv);

    // From here on, caught errors are also reported.
    void setReporter(ErrorReporter *reporter) { m_reporter = reporter; }
    bool notify(QObject *receiver, QEvent *event) override;

private:
    ErrorReporter *m_reporter = nullptr;
};

// The last resort: an exception nobody caught ends in std::terminate, and a fatal message of
// Qt's ends the process too; both log it, write a critical report to the queue file (the next
// start sends it) and close the log before the process ends. Qt's critical messages go to the
// log as errors, and so become reports the usual way.
void installLastResortHooks(ErrorReporter &reporter);

} // namespace quorvel
