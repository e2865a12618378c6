#pragma once

#include "platform/LoginItem.h"

// A login item that records what was asked of it and answers as told.
class FakeLoginItem final : public LoginItem {
public:
    Status status() const override { return current; }
    QString registerItem() override
    {
        ++registerCalls;
        if (failWith.isEmpty())
            current = afterRegister;
        return failWith;
    }
    QString unregisterItem() override
    {
        ++unregisterCalls;
        if (failWith.isEmpty())
            current = Status::notRegistered;
        return failWith;
    }
    void openSystemSettings() override { ++settingsOpened; }
    QString location() const override { return path; }

    Status current = Status::notRegistered;
    Status afterRegister = Status::enabled;
    QString failWith;
    int registerCalls = 0;
    int unregisterCalls = 0;
    int settingsOpened = 0;
    // Where it says the registration is kept.
    QString path;
};
