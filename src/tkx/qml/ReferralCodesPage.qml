import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// The referral page: the account's own code (a click copies it), and a code from another user.
// objectNames: RefferalCodesPage, referralView, referralCodeArea, referralCode, referralCopied,
// referralField, referralApply, referralAnswer
Page {
    id: page
    objectName: "RefferalCodesPage"
    background: Item {}

    header: CustomToolbar {
        height: 50
        toolBarText: qsTr("Refer a friend")
    }

    ReferralView {
        id: view
        objectName: "referralView"
        onPromoMessageArrived: form.showAnswer(message)
    }
    // Made by the window's warm-up only to be drawn once: it asks the service nothing.
    property bool preview: false
    Component.onCompleted: if (!preview) view.initialize()
    // Destroyed only later: the answer and the note in the window's overlay go now.
    StackView.onRemoved: {
        form.dismiss()
        copied.close()
    }

    Clipboard { id: clipboard }

    Text {
        id: intro
        y: 100
        x: 30
        width: parent.width - 60
        text: qsTr("Send this code to a new user, and after his first payment, you and the other user will receive a month of subscription as a gift.")
        font.pixelSize: 16
        font.family: "Roboto"
        color: tkxStyle.descriptionTextColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
    // The code copies itself on a click, Enter or Space; a Tab stop, marked round the code.
    Item {
        id: codeArea
        objectName: "referralCodeArea"
        anchors.top: intro.bottom
        anchors.topMargin: 15
        x: 30
        width: parent.width - 60
        height: 40
        activeFocusOnTab: true
        Keys.onReturnPressed: page.copyCode()
        Keys.onEnterPressed: page.copyCode()
        Keys.onSpacePressed: page.copyCode()
        Text {
            objectName: "referralCode"
            anchors.fill: parent
            text: view.referralCode
            font.pixelSize: 16
            font.family: "Roboto"
            color: tkxStyle.importantTextColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            FocusMark {
                shown: codeArea.activeFocus
                aroundLines: true
                radius: 2
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: page.copyCode()
        }
    }
    function copyCode() {
        clipboard.setText(view.referralCode)
        copied.show(qsTr("The code has been copied to your clipboard."), 2000)
    }
    // In the free space above the introduction: it covers neither the code nor the texts. (Its
    // place is in page units, its size already scaled.)
    CustomToolTip {
        id: copied
        objectName: "referralCopied"
        parent: intro
        x: (intro.width - width / TkxApp.guiScaleFactor) / 2
        y: -height / TkxApp.guiScaleFactor - 16
    }
    Text {
        id: second
        anchors.top: codeArea.bottom
        anchors.topMargin: 20
        x: 30
        width: parent.width - 60
        text: qsTr("If you have a code from another user, enter it before the first payment.")
        font.pixelSize: 16
        font.family: "Roboto"
        color: tkxStyle.descriptionTextColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
    PromoCodeForm {
        id: form
        namePrefix: "referral"
        anchors.top: second.bottom
        anchors.topMargin: 20
        width: parent.width
        placeholder: qsTr("Referral code")
        onApplyRequested: view.promoCodeApplyRequested(code)
    }
}
