#pragma once
// Base of connection components: the Connected state, Open/Close and the four
// connect/disconnect events around the subclass's DoConnect/DoDisconnect.
#include <functional>

#include <QObject>

class TCustomConnection : public QObject {
public:
    using TNotifyEvent = std::function<void(TCustomConnection* sender)>;

    explicit TCustomConnection(QObject* owner = nullptr);
    ~TCustomConnection() override;
    TCustomConnection(const TCustomConnection&) = delete;
    TCustomConnection& operator=(const TCustomConnection&) = delete;

    bool Connected() const { return GetConnected(); }
    // Setting the current value does nothing. True runs BeforeConnect, DoConnect, the
    // connect notice and AfterConnect; False runs BeforeDisconnect, the disconnect notice,
    // DoDisconnect and AfterDisconnect.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool value) { loginPrompt_ = value; }

    // While set, property setters only store their values (a form being loaded).
    bool Loading() const { return loading_; }
    void SetLoading(bool value) { loading_ = value; }

    TNotifyEvent BeforeConnect;
    TNotifyEvent AfterConnect;
    TNotifyEvent BeforeDisconnect;
    TNotifyEvent AfterDisconnect;

protected:
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;
    virtual bool GetConnected() const = 0;
    // Tells the registered clients of a connect (true) or a coming disconnect (false).
    virtual void SendConnectEvent(bool connecting) = 0;

private:
    bool loginPrompt_ = true;
    bool loading_ = false;
};
