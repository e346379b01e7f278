import QtQuick 2.15
import QtQuick.Controls 2.15

// The buttons of a dialog, on no background; standard buttons look like CustomDialogButton.
DialogButtonBox {
    background: Item {}
    delegate: CustomDialogButton {}
}
