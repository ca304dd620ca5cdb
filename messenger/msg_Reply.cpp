#include "msg_Reply.h"

#include "LocalDelivery.h"
#include "SambaConfig.h"
#include "SambaNames.h"
#include "lib_Launch.h"
#include "lib_SingleInstance.h"
#include "msg_Text.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>

namespace {

constexpr int RetryMs = 50;
constexpr int StartMs = 15000; // a Velumo that takes longer is not coming

// What a question to a sender's computer may take, and a little more for the thread it runs in.
constexpr std::chrono::milliseconds QuestionTime{1500};
constexpr int QuestionGraceMs = 500;
constexpr size_t MaxAnswers = 256;
constexpr size_t MaxQuestions = 4; // the newest: those the user has moved on from go first
constexpr size_t MaxWaiting = 16;

// From one of this computer's users: a file another user put into the inbox, or one of root's
// or the user's own (net's local delivery) that names this computer and came from no address.
bool FromThisComputer(const InboxMessage &message, const std::string &localComputer)
{
    return message.localUid >= 0 || (message.address.empty() && !localComputer.empty() &&
                                     AsciiLower(message.computer) == AsciiLower(localComputer));
}

// A name that a computer can have as a messaging name, and that net looks up as one: a NetBIOS
// name of printable ASCII, which reads the same in every DOS code page.
bool CouldBeMessagingName(const std::string &name)
{
    return !name.empty() && name.size() <= 15 && name[0] != '*' &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return c > ' ' && c < 0x7f && c != '.' && c != '"'; });
}

} // namespace

ReplyTarget ChooseReplyTarget(const InboxMessage &message, const std::string &localComputer,
                              const SenderFacts &facts)
{
    if (!CanReply(message))
        return {};
    const ReplyTarget computer{QString::fromStdString(message.computer), false};
    const QString sender = QString::fromStdString(message.sender);
    if (!IsReplyComputer(sender))
        return computer;
    const ReplyTarget user{sender, true};
    if (FromThisComputer(message, localComputer))
        return facts.nameStaysHere ? user : computer;
    if (message.address.empty() || !CouldBeMessagingName(message.sender) || facts.nameStaysHere ||
        !facts.messagingNames)
        return computer;
    for (const std::string &name : *facts.messagingNames) {
        if (AsciiLower(name) == AsciiLower(message.sender))
            return user;
    }
    return computer;
}

std::optional<Ipv4> SenderComputerAddress(const InboxMessage &message,
                                          const std::string &localComputer)
{
    in_addr address{};
    if (!CanReply(message) || FromThisComputer(message, localComputer) ||
        !CouldBeMessagingName(message.sender) ||
        ::inet_pton(AF_INET, message.address.c_str(), &address) != 1)
        return std::nullopt;
    return Ipv4(ntohl(address.s_addr));
}

bool NameStaysHere(const std::string &name)
{
    const SambaConfig samba = ReadSambaConfig();
    const ThisComputer here(samba);
    return here.find(name) || here.personNotReceiving(name);
}

TReplyNames::TReplyNames(std::string localComputer, QObject *parent)
    : QObject(parent), m_localComputer(std::move(localComputer)), m_query(&MessagingNames)
{
}

TReplyNames::~TReplyNames()
{
    // A question takes no longer than its deadline.
    if (m_thread)
        m_thread->wait();
}

bool TReplyNames::Pending(const std::string &id) const
{
    return m_asking == id ||
           std::any_of(m_questions.begin(), m_questions.end(),
                       [&](const Question &question) { return question.id == id; });
}

void TReplyNames::Prepare(const std::string &id, const InboxMessage &message)
{
    const std::optional<Ipv4> address = SenderComputerAddress(message, m_localComputer);
    if (!address || m_answers.count(id) || Pending(id))
        return;
    if (m_questions.size() >= MaxQuestions) {
        const std::string dropped = m_questions.front().id;
        m_questions.pop_front();
        Release(dropped);
    }
    m_questions.push_back({id, *address});
    AskNext();
}

void TReplyNames::AskNext()
{
    if (m_thread || m_questions.empty())
        return;
    const Question question = m_questions.front();
    m_questions.pop_front();
    m_asking = question.id;
    auto names = std::make_shared<std::vector<std::string>>();
    m_thread.reset(QThread::create([query = m_query, address = question.address, names] {
        try {
            *names = query(address, std::chrono::steady_clock::now() + QuestionTime);
        } catch (const std::exception &) {
            names->clear(); // no socket to ask with: no answer
        }
    }));
    connect(m_thread.get(), &QThread::finished, this, [this, id = question.id, names] {
        m_thread->wait();
        m_thread.reset();
        m_asking.clear();
        Keep(id, std::move(*names));
        AskNext();
    });
    m_thread->start();
}

void TReplyNames::Keep(const std::string &id, std::vector<std::string> names)
{
    if (!m_answers.count(id)) {
        m_answered.push_back(id);
        if (m_answered.size() > MaxAnswers) {
            m_answers.erase(m_answered.front());
            m_answered.pop_front();
        }
    }
    m_answers[id] = std::move(names);
    Q_EMIT Answered(id);
    Release(id);
}

void TReplyNames::Release(const std::string &id)
{
    const auto [first, last] = m_waiting.equal_range(id);
    std::vector<Waiting> waiting;
    for (auto at = first; at != last; ++at)
        waiting.push_back(std::move(at->second));
    m_waiting.erase(first, last);
    for (const Waiting &reply : waiting)
        reply.then(Target(id, reply.message));
}

ReplyTarget TReplyNames::Target(const std::string &id, const InboxMessage &message) const
{
    SenderFacts facts;
    if (CanReply(message) && IsReplyComputer(QString::fromStdString(message.sender)))
        facts.nameStaysHere = NameStaysHere(message.sender);
    if (const auto answer = m_answers.find(id); answer != m_answers.end())
        facts.messagingNames = answer->second;
    return ChooseReplyTarget(message, m_localComputer, facts);
}

void TReplyNames::When(const std::string &id, const InboxMessage &message,
                       std::function<void(const ReplyTarget &)> then)
{
    Prepare(id, message);
    if (!Pending(id) || m_waiting.size() >= MaxWaiting) {
        then(Target(id, message));
        return;
    }
    m_waiting.emplace(id, Waiting{message, std::move(then)});
    // Whatever becomes of the question, the reply goes once its time is up.
    QTimer::singleShot(int(QuestionTime.count()) * int(1 + m_questions.size()) + QuestionGraceMs,
                       this, [this, id] { Release(id); });
}

TReplier::TReplier(QObject *parent) : QObject(parent)
{
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &TReplier::Retry);
}

bool TReplier::Ask()
{
    return TSingleInstance::Send(SingleInstanceName, InstanceVerb::Compose, m_name, 0,
                                 m_keepClearOf, m_token);
}

void TReplier::Reply(const QString &name, const QRect &keepClearOf,
                     const QByteArray &activationToken)
{
    m_name = name;
    m_keepClearOf = keepClearOf;
    m_token = activationToken;
    if (Ask()) {
        m_retry.stop();
        return;
    }
    if (m_retry.isActive())
        return; // the Velumo started for an earlier reply gets this name instead
    const QString velumo =
        FindProgram(QStringLiteral("velumo"), QCoreApplication::applicationDirPath());
    // A Velumo started for the reply comes forward with the token, as from a launcher.
    QProcess start;
    start.setProgram(velumo);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!m_token.isEmpty())
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromLatin1(m_token));
    start.setProcessEnvironment(environment);
    if (velumo.isEmpty() || !start.startDetached()) {
        Q_EMIT Failed(QStringLiteral("cannot start velumo to reply"));
        return;
    }
    m_deadline.setRemainingTime(StartMs);
    m_retry.start();
}

void TReplier::Retry()
{
    if (Ask()) {
        m_retry.stop();
    } else if (m_deadline.hasExpired()) {
        m_retry.stop();
        Q_EMIT Failed(QStringLiteral("velumo did not answer; cannot reply to ") + m_name);
    }
}
