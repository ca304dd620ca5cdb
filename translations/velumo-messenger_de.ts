<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CommandLine</name>
    <message>
        <source>Qt&apos;s own options (-platform, -style, -display, ...) work too.</source>
        <translation>Die Optionen von Qt selbst (-platform, -style, -display, ...) gehen ebenfalls.</translation>
    </message>
    <message>
        <source>Shows the messages sent to you over the network (net send, WinPopup) for the whole desktop session.
Started by hand, it opens the list of received messages.</source>
        <translation>Zeigt die Nachrichten, die Ihnen über das Netzwerk gesendet werden, während der ganzen Sitzung (net send, WinPopup).
Von Hand gestartet, öffnet er die Liste der empfangenen Nachrichten.</translation>
    </message>
    <message>
        <source>Start for the session: open nothing, and leave a messenger that runs already as it is. With receiving turned off, end at once.</source>
        <translation>Start für die Sitzung: nichts öffnen und einen schon laufenden Nachrichtendienst lassen, wie er ist. Ist der Empfang ausgeschaltet, sofort enden.</translation>
    </message>
    <message>
        <source>End the messenger that runs for you, and wait until it has ended.</source>
        <translation>Den Nachrichtendienst beenden, der für Sie läuft, und warten, bis er beendet ist.</translation>
    </message>
</context>
<context>
    <name>Messenger</name>
    <message>
        <source>%1 (%2)</source>
        <comment>the sender, then the computer</comment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Message from %1 on %2&#xa0;%3</source>
        <comment>the sender, the date, the time</comment>
        <translation>Nachricht von %1 am %2&#xa0;um&#xa0;%3</translation>
    </message>
    <message>
        <source>Message from %1 to %2 on %3&#xa0;%4</source>
        <comment>the sender, the receiver, the date, the time</comment>
        <translation>Nachricht von %1 an %2 am %3&#xa0;um&#xa0;%4</translation>
    </message>
    <message>
        <source>%1? (unverified, sent from this computer)</source>
        <comment>the name the sender claims</comment>
        <translation>%1? (nicht bestätigt, von diesem Computer gesendet)</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <comment>the sender, then the address it came from</comment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1 (%2, %3)</source>
        <comment>the sender, the computer, the address it came from</comment>
        <translation>%1 (%2, %3)</translation>
    </message>
</context>
<context>
    <name>TMessageListModel</name>
    <message>
        <source>%1? (unverified)</source>
        <comment>the name the sender claims</comment>
        <translation>%1? (nicht bestätigt)</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <comment>the computer, then the address it came from</comment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>This message cannot be read.</source>
        <translation>Diese Nachricht kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>new</source>
        <translation>neu</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>Empfangen</translation>
    </message>
    <message>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>Computer</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Nachricht</translation>
    </message>
</context>
<context>
    <name>TMessenger</name>
    <message>
        <source>Message from %1</source>
        <comment>the sender</comment>
        <translation>Nachricht von %1</translation>
    </message>
    <message numerus="yes">
        <source>%n new messages</source>
        <translation>
            <numerusform>%n neue Nachricht</numerusform>
            <numerusform>%n neue Nachrichten</numerusform>
        </translation>
    </message>
    <message>
        <source>The latest from %1: %2</source>
        <comment>the sender, the start of the text</comment>
        <translation>Die neueste von %1: %2</translation>
    </message>
    <message numerus="yes">
        <source>the messenger that runs did not end within %n seconds</source>
        <translation>
            <numerusform>der laufende Nachrichtendienst hat sich nicht innerhalb von %n Sekunde beendet</numerusform>
            <numerusform>der laufende Nachrichtendienst hat sich nicht innerhalb von %n Sekunden beendet</numerusform>
        </translation>
    </message>
    <message>
        <source>no messenger of yours is running</source>
        <translation>kein Nachrichtendienst von Ihnen läuft</translation>
    </message>
</context>
<context>
    <name>TNotifier</name>
    <message>
        <source>Open</source>
        <comment>the notification&apos;s action</comment>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Reply</source>
        <comment>the notification&apos;s action</comment>
        <translation>Antworten</translation>
    </message>
    <message>
        <source>Velumo Messenger</source>
        <translation>Velumo-Nachrichtendienst</translation>
    </message>
</context>
<context>
    <name>TStatusIcon</name>
    <message>
        <source>&amp;Open Messages</source>
        <translation>Nachrichten ö&amp;ffnen</translation>
    </message>
    <message>
        <source>&amp;Do Not Disturb</source>
        <translation>&amp;Nicht stören</translation>
    </message>
    <message>
        <source>&amp;Receive Messages</source>
        <translation>Nachrichten &amp;empfangen</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Velumo Messenger</source>
        <translation>Velumo-Nachrichtendienst</translation>
    </message>
    <message>
        <source>No new messages</source>
        <translation>Keine neuen Nachrichten</translation>
    </message>
    <message>
        <source>1 new message</source>
        <translation>1 neue Nachricht</translation>
    </message>
    <message numerus="yes">
        <source>%n new messages</source>
        <translation>
            <numerusform>%n neue Nachricht</numerusform>
            <numerusform>%n neue Nachrichten</numerusform>
        </translation>
    </message>
    <message>
        <source>Receiving is off: messages sent to you do not arrive.</source>
        <translation>Der Empfang ist aus: Ihnen gesendete Nachrichten kommen nicht an.</translation>
    </message>
    <message>
        <source>Do not disturb is on: new messages wait without popping up.</source>
        <translation>„Nicht stören“ ist an: Neue Nachrichten warten, ohne aufzuspringen.</translation>
    </message>
</context>
<context>
    <name>TfrmMessageList</name>
    <message>
        <source>Velumo Messages</source>
        <translation>Velumo-Nachrichten</translation>
    </message>
    <message>
        <source>&amp;Search:</source>
        <translation>&amp;Suchen:</translation>
    </message>
    <message>
        <source>Sender, computer or text</source>
        <translation>Absender, Computer oder Text</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Nachrichten</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>Ö&amp;ffnen</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>Acknowledge &amp;All</source>
        <translation>&amp;Alle bestätigen</translation>
    </message>
    <message>
        <source>Delete A&amp;cknowledged Messages...</source>
        <translation>&amp;Bestätigte Nachrichten löschen...</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>No messages have come yet.</source>
        <translation>Es sind noch keine Nachrichten gekommen.</translation>
    </message>
    <message>
        <source>No message matches the search.</source>
        <translation>Keine Nachricht passt zur Suche.</translation>
    </message>
    <message numerus="yes">
        <source>%n found</source>
        <translation>
            <numerusform>%n gefunden</numerusform>
            <numerusform>%n gefunden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n messages</source>
        <translation>
            <numerusform>%n Nachricht</numerusform>
            <numerusform>%n Nachrichten</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n new</source>
        <translation>
            <numerusform>, %n neu</numerusform>
            <numerusform>, %n neu</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Delete the %n selected messages? They cannot be brought back.</source>
        <translation>
            <numerusform>Die %n ausgewählte Nachricht löschen? Sie kann nicht zurückgeholt werden.</numerusform>
            <numerusform>Die %n ausgewählten Nachrichten löschen? Sie können nicht zurückgeholt werden.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TfrmMessages</name>
    <message>
        <source>Velumo Messenger</source>
        <translation>Velumo-Nachrichtendienst</translation>
    </message>
    <message>
        <source>&amp;Previous</source>
        <translation>&amp;Zurück</translation>
    </message>
    <message>
        <source>&amp;Next</source>
        <translation>&amp;Weiter</translation>
    </message>
    <message>
        <source>&amp;Reply</source>
        <translation>&amp;Antworten</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <extracomment>Which of the received messages the box shows: &quot;3 of 5&quot;</extracomment>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>This message cannot be read.</source>
        <translation>Diese Nachricht kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>No messages have come yet.</source>
        <translation>Es sind noch keine Nachrichten gekommen.</translation>
    </message>
    <message>
        <source>&amp;More</source>
        <translation>&amp;Mehr</translation>
    </message>
    <message>
        <source>&amp;Delete Message</source>
        <translation>Nachricht &amp;löschen</translation>
    </message>
    <message>
        <source>&amp;Acknowledge All</source>
        <translation>&amp;Alle bestätigen</translation>
    </message>
    <message>
        <source>Delete A&amp;cknowledged Messages...</source>
        <translation>&amp;Bestätigte Nachrichten löschen...</translation>
    </message>
    <message>
        <source>Delete the acknowledged messages, %1 in all? They cannot be brought back.</source>
        <extracomment>%1 is how many</extracomment>
        <translation>Die bestätigten Nachrichten löschen, %1 insgesamt? Sie lassen sich nicht zurückholen.</translation>
    </message>
    <message>
        <source>All &amp;Messages...</source>
        <translation>Alle &amp;Nachrichten...</translation>
    </message>
</context>
</TS>
