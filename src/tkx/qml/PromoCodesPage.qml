import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0

// The promo-code page: a code for the service, typed at once, and its answer in a dialog.
// objectNames: PromoCodesPage, promoCodesView, promoField, promoApply, promoAnswer
Page {
    id: page
    objectName: "PromoCodesPage"
    background: Item {}

    header: CustomToolbar {
        height: 50
        toolBarText: qsTr("Promo codes")
    }

    PromoCodesView {
        id: view
        objectName: "promoCodesView"
        onPromoMessageArrived: form.showAnswer(message)
    }
    // Destroyed only later: the answer in the window's overlay goes now.
    StackView.onRemoved: form.dismiss()

    Text {
        id: intro
        y: 150
        x: 30
        width: parent.width - 60
        text: qsTr("If you have a promo code, please enter it here.")
        font.pixelSize: 16
        font.family: "Roboto"
        color: tkxStyle.descriptionTextColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
    // The page is there to type a code: it opens with the keyboard in the field.
    PromoCodeForm {
        id: form
        namePrefix: "promo"
        fieldFirst: true
        anchors.top: intro.bottom
        anchors.topMargin: 20
        width: parent.width
        placeholder: qsTr("Code")
        onApplyRequested: view.promoCodeApplyRequested(code)
    }
}
