// What the POP3 tests share: the account they check with and the state an earlier check left.
#pragma once

#include "mailbox/CheckState.h"
#include "core/ColorRef.h"
#include "mail/MailCheck.h"
#include "settings/Settings.h"

#include <QByteArray>

constexpr COLORREF kNormal = MakeColor(1, 1, 1);
constexpr COLORREF kMail = MakeColor(2, 2, 2);
constexpr COLORREF kPet = MakeColor(3, 3, 3);
// The pair the previous check left.
constexpr COLORREF kCurrentBefore = MakeColor(10, 10, 10);
constexpr COLORREF kPreviousBefore = MakeColor(11, 11, 11);

// What a connection reset during a check tells the user.
inline const QByteArray kResetText = "無題のﾌｧｲﾙ へのｱｸｾｽ中に不明なｴﾗｰが発生しました。";

inline CSettings Account(const QByteArray& server, quint16 port, const QByteArray& user,
                         const QByteArray& password, int petCheck,
                         const QByteArray& security = "none")
{
    CSettings settings;
    settings.m_strServer = server.toStdString();
    settings.m_nPort = port;
    settings.m_strSecurity = security.toStdString();
    settings.m_strUserName = user.toStdString();
    settings.m_strPassword = password.toStdString();
    settings.m_bPetCheck = petCheck;
    settings.m_crNormal = kNormal;
    settings.m_crMail = kMail;
    settings.m_crPet = kPet;
    return settings;
}

// After a check that counted three.
inline CCheckState EarlierState()
{
    CCheckState state;
    state.m_nMessages = 3;
    state.m_strCountText = "3 messages";
    state.m_crCurrent = kCurrentBefore;
    state.m_crPrevious = kPreviousBefore;
    return state;
}

// One check as the envelope follows it: the state takes the facts as they come in.
inline CQueryResult CheckInto(const CSettings& settings, CCheckState& state,
                              const CChannelOptions& options = {})
{
    return QueryServer(settings, state.m_nMessages, options, FollowCheck(state, settings));
}
