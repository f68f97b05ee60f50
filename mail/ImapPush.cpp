// The IMAP connection that stays open between checks and waits for news of INBOX.
// Follows RFC 3501: 7.1.5, 7.3.1, 7.4.1, 7.4.2; RFC 2177.
#include "mail/ImapPush.h"

CImapPush::CImapPush(const CSettings& settings, const CChannelOptions& options)
    : m_session(settings, options)
{
}

CImapPush::Opened CImapPush::Open(std::string& message)
{
    using Step = CImapSession::Step;
    Step step = m_session.Open();
    // What the server offers (IDLE among it) may change once the user is known.
    if (step == Step::Passed)
        step = m_session.Capability();
    if (step == Step::Passed)
        step = m_session.Examine();
    if (step != Step::Passed) {
        message = m_session.Message();
        m_session.Close();
        // A server that cannot be reached now (down, restarting, its name not resolving) is
        // tried again after the back-off, without a word; a refusal is the user's to hear.
        return step == Step::Refused && m_session.Reached() ? Opened::Refused : Opened::Broken;
    }
    if (!m_session.HasCapability("IDLE")) {
        m_session.Close();
        return Opened::NoIdle;
    }
    if (!StartIdle()) {
        message = m_session.Message();
        m_session.Close();
        return Opened::Broken;
    }
    return Opened::Idling;
}

bool CImapPush::StartIdle()
{
    m_bChanged = false;
    std::string tag;
    if (!m_session.SendCommand("IDLE", tag))
        return false;
    const CImapSession::Step step =
        m_session.AwaitContinuation(tag, [this](const CImapResponse& r) { NoteChange(r); });
    if (step == CImapSession::Step::Passed) {
        m_strIdleTag = tag;
        return true;
    }
    return false;
}

bool CImapPush::EndIdle()
{
    LineChannel& channel = m_session.Channel();
    return channel.WriteString("DONE\r\n") && channel.Flush();
}

CImapPush::News CImapPush::OnReadable()
{
    News news = News::None;
    LineChannel& channel = m_session.Channel();
    while (channel.LineWaiting()) {
        CImapResponse response;
        if (!m_session.ReadResponse(response))
            return News::Ended;
        switch (response.m_kind) {
        case CImapResponse::Kind::Continuation:
            break;
        case CImapResponse::Kind::Untagged:
            if (response.m_strName == "BYE")
                return News::Ended;
            NoteChange(response);
            if (m_bChanged)
                news = News::Changed;
            break;
        case CImapResponse::Kind::Tagged:
            if (m_strIdleTag.empty() || response.m_strTag != m_strIdleTag)
                break;
            m_strIdleTag.clear();
            return response.m_strName == "OK" ? News::IdleEnded : News::Ended;
        }
    }
    return news;
}

void CImapPush::NoteChange(const CImapResponse& response)
{
    if (response.m_kind == CImapResponse::Kind::Untagged && response.m_nNumber &&
        (response.m_strName == "EXISTS" || response.m_strName == "EXPUNGE" ||
         response.m_strName == "FETCH"))
        m_bChanged = true;
}

void CImapPush::Close()
{
    m_session.Close();
    m_strIdleTag.clear();
}
