import QtQuick 2.15
import QtQuick.Controls 2.15
import "CustomDialog"

// The code entry of the promo-code and referral pages: a field that takes only letters, digits,
// "_" and "-", the "Apply" button (an empty field is marked, nothing sent), and the dialog with
// the service's answer.
Column {
    id: form
    property alias placeholder: field.placeholderText
    property string namePrefix
    signal applyRequested(string code)
    spacing: 20

    // False once the page has left: an answer arriving later opens nothing over the next page.
    property bool active: true
    // True on a page that is there to type a code: the field is the page's own first control,
    // which takes the keyboard when the page is shown.
    property alias fieldFirst: field.focus

    function showAnswer(message) {
        if (!active)
            return
        answer.open({ text: message })
    }
    // For the page taken off the stack: closes the answer at once.
    function dismiss() {
        active = false
        answer.dismiss()
    }
    function apply() {
        if (field.text === "") {
            field.alert = true
            return
        }
        field.alert = false
        form.applyRequested(field.text)
    }

    CustomTextField {
        id: field
        objectName: form.namePrefix + "Field"
        x: 30
        width: form.width - 60
        font.pixelSize: 16
        validator: RegularExpressionValidator { regularExpression: /[0-9A-Za-z_-]+/ }
        onAccepted: form.apply()
    }
    BorderedButton {
        objectName: form.namePrefix + "Apply"
        anchors.horizontalCenter: parent.horizontalCenter
        height: 45
        leftPadding: 20
        rightPadding: 20
        topPadding: 15
        bottomPadding: 15
        font.pixelSize: 16
        font.capitalization: Font.MixedCase
        text: qsTr("Apply")
        onClicked: form.apply()
    }
    LazyPopup {
        id: answer
        sourceComponent: CustomDialog {
            id: answerDialog
            objectName: form.namePrefix + "Answer"
            // The program's own button, in the program's language (Qt's standard one stays "OK").
            footer: CustomDialogButtonBox {
                rightPadding: 20 * answerDialog.s
                CustomDialogButton {
                    objectName: form.namePrefix + "AnswerOk"
                    text: qsTr("OK")
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
            }
        }
    }
}
