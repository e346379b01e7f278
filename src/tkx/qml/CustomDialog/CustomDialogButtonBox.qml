import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// The buttons of a dialog, on no background, spaced as the dialog scales; standard buttons look
// like CustomDialogButton. The dialog sets the right padding.
DialogButtonBox {
    spacing: Math.round(8 * TkxApp.guiScaleFactor)
    leftPadding: Math.round(8 * TkxApp.guiScaleFactor)
    background: Item {}
    delegate: CustomDialogButton {}
}
