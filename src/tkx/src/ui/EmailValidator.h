// Judges whether a typed text is an e-mail address: the whole (trimmed, lower-cased) text must
// be one address to be acceptable; what could still become one is intermediate.
#pragma once

#include <QRegularExpression>
#include <QValidator>

class EmailValidator : public QValidator {
    Q_OBJECT
 public:
    explicit EmailValidator(QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

 private:
    QRegularExpression address_;
    QRegularExpression partial_;
};
