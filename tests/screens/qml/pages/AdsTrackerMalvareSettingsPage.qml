import QtQuick 2.15

// Stands in for the page of this name: only its objectName counts.
Item {
    objectName: "AdsTrackerMalvareSettings"
}
