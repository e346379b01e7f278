#include "ui/EmailValidator.h"

// The address pattern must match the whole text: a text that merely contains an address
// somewhere inside it is not an address. The last label may be longer than four letters, since
// whole-text matching would otherwise turn away addresses under such domains.
EmailValidator::EmailValidator(QObject* parent)
    : QValidator(parent),
      address_(QRegularExpression::anchoredPattern("[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,}")),
      partial_("[a-z0-9._%+-]*@?[a-z0-9.-]*\\.?[a-z]*") {}

QValidator::State EmailValidator::validate(QString& input, int&) const {
    if (input.isEmpty()) return Invalid;
    fixup(input);
    if (address_.match(input).hasMatch()) return Acceptable;
    if (partial_.match(input).hasMatch()) return Intermediate;
    return Invalid;
}

void EmailValidator::fixup(QString& input) const { input = input.trimmed().toLower(); }
