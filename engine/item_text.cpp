// Item text lines: the labelled lines of contacts, tasks, appointments and
// journal entries. The save steps parse the tagged form; byte and integer
// lines exist only there.
#include "pst_engine.h"

namespace {
QString TaggedLine(const QString& label, const QString& value)
{
    return QStringLiteral("<ITEM>") + label + QStringLiteral(" : ") + value + QStringLiteral("</ITEM>\r\n");
}
}  // namespace

QString CPstEngine::AddByteLine(QString text, uint8_t value, const QString& label, ItemTextMode mode)
{
    if (mode == ItemTextMode::Save && value != 0)
        text += TaggedLine(label, QString::number(value));
    return text;
}

QString CPstEngine::AddIntLine(QString text, int32_t value, const QString& label, ItemTextMode mode)
{
    if (mode == ItemTextMode::Save)
        text += TaggedLine(label, QString::number(value));
    return text;
}

QString CPstEngine::AddStringLine(QString text, const QString& value, const QString& label, ItemTextMode mode)
{
    if (value.isEmpty())
        return text;
    if (mode == ItemTextMode::Save)
        text += TaggedLine(label, value);
    else
        text += label + QStringLiteral(" : ") + value + QStringLiteral("\r\n");
    return text;
}
