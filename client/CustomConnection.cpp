/*
 * Drives the Connected property: a change runs the optional Before/After hooks around the
 * subclass's DoConnect or DoDisconnect.
 */
#include "client/CustomConnection.h"

TCustomConnection::TCustomConnection(QObject* owner) : QObject(owner) {}

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool value) {
    if (value == GetConnected()) return;
    if (value) {
        if (BeforeConnect) BeforeConnect(this);
        DoConnect();
        SendConnectEvent(true);
        if (AfterConnect) AfterConnect(this);
    } else {
        if (BeforeDisconnect) BeforeDisconnect(this);
        // Clients are told before DoDisconnect runs, while still connected.
        SendConnectEvent(false);
        DoDisconnect();
        if (AfterDisconnect) AfterDisconnect(this);
    }
}
