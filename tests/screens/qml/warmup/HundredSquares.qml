import QtQuick 2.15

// A hundred plain squares, ten rows of ten.
Column {
    Squares {}
    Squares {}
    Squares {}
    Squares {}
    Squares {}
    Squares {}
    Squares {}
    Squares {}
    Squares {}
    Squares {}
}
