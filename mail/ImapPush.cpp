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

bool CImapPush::RestartIdle()
{
    m_bChanged = false;
    std::string tag;
    if (!m_session.SendCommand("IDLE", tag))
        return false;
    m_strIdleTag = tag;
    m_bAwaitingGoAhead = true;
    return true;
}

CImapPush::News CImapPush::OnReadable()
{
    std::string& incoming = m_assembler.Incoming();
    const std::size_t before = incoming.size();
    const LineChannel::Arrival arrival =
        m_session.Channel().ReadArrived(incoming, kBytesPerRead);
    m_bMoreWaiting = incoming.size() - before == kBytesPerRead;
    News news = News::None;
    for (;;) {
        CImapResponse response;
        const CImapAssembler::Take take = m_assembler.Next(response);
        if (take == CImapAssembler::Take::TooLarge)
            return News::Ended;
        if (take == CImapAssembler::Take::NeedMore)
            break;
        const News said = Consider(response);
        if (said == News::Changed) {
            news = said;
        } else if (said != News::None) {
            // What follows is read at the next call, in the state this news leads to.
            m_bMoreWaiting = m_bMoreWaiting || m_assembler.Pending() > 0;
            return said;
        }
    }
    if (arrival == LineChannel::Arrival::Ended || arrival == LineChannel::Arrival::Failed)
        return News::Ended;
    return news;
}

CImapPush::News CImapPush::Consider(const CImapResponse& response)
{
    switch (response.m_kind) {
    case CImapResponse::Kind::Continuation:
        if (!m_bAwaitingGoAhead)
            return News::None;
        m_bAwaitingGoAhead = false;
        return News::IdleStarted;
    case CImapResponse::Kind::Untagged:
        if (response.m_strName == "BYE")
            return News::Ended;
        NoteChange(response);
        return m_bChanged ? News::Changed : News::None;
    case CImapResponse::Kind::Tagged:
        if (m_strIdleTag.empty() || response.m_strTag != m_strIdleTag)
            return News::None;
        m_strIdleTag.clear();
        // A tagged answer before the go-ahead is IDLE refused.
        if (m_bAwaitingGoAhead) {
            m_bAwaitingGoAhead = false;
            return News::Ended;
        }
        return response.m_strName == "OK" ? News::IdleEnded : News::Ended;
    }
    return News::None;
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
    m_assembler.Clear();
    m_strIdleTag.clear();
    m_bAwaitingGoAhead = false;
    m_bMoreWaiting = false;
}
