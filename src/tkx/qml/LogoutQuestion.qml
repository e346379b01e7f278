import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import "CustomDialog"

// The question before a sign-out while a connection is active; "Log Out" signs out.
// objectNames: logoutDialog, logoutDialogOk, logoutDialogCancel
CustomDialog {
    objectName: "logoutDialog"
    text: qsTr("The connection is active. Do you really want to leave?")
    footer: CustomDialogButtonBox {
        rightPadding: 20 * TkxApp.guiScaleFactor
        CustomDialogButton {
            objectName: "logoutDialogOk"
            text: qsTr("Log Out")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        CustomDialogButton {
            objectName: "logoutDialogCancel"
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
    onAccepted: TkxApp.logoutRequested()
}
