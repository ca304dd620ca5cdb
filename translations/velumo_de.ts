<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CommandLine</name>
    <message>
        <source>Sends a short message to a computer, user or messaging name on the local network, as net send does.
Settings: Velumo.ini beside the program for a copy of your own,
else $XDG_CONFIG_HOME/Velumo/Velumo.ini.</source>
        <translation>Sendet eine kurze Nachricht an einen Computer-, Benutzer- oder Nachrichtennamen im lokalen Netzwerk, wie net send.
Einstellungen: Velumo.ini neben dem Programm bei einer eigenen Kopie,
sonst $XDG_CONFIG_HOME/Velumo/Velumo.ini.</translation>
    </message>
    <message>
        <source>Qt&apos;s own options (-platform, -style, -display, ...) work too.</source>
        <translation>Die Optionen von Qt selbst (-platform, -style, -display, ...) gehen ebenfalls.</translation>
    </message>
</context>
<context>
    <name>TfrmMain</name>
    <message>
        <source>Sends a message to other users, computers or messaging names on the network.</source>
        <translation>Sendet eine Nachricht an andere Benutzer, Computer oder Nachrichtennamen im Netzwerk.</translation>
    </message>
    <message>
        <source>A computer receives messages only while its Messenger service is running.</source>
        <translation>Ein Computer empfängt Nachrichten nur, solange sein Nachrichtendienst läuft.</translation>
    </message>
    <message>
        <source>A message reaches only a name that is active on the network at the time. When</source>
        <translation>Eine Nachricht erreicht nur einen Namen, der gerade im Netzwerk aktiv ist. Geht</translation>
    </message>
    <message>
        <source>it goes to a user name, that user must be logged on and must be running the</source>
        <translation>sie an einen Benutzernamen, muss dieser Benutzer angemeldet sein und den</translation>
    </message>
    <message>
        <source>Messenger service to receive it.</source>
        <translation>Nachrichtendienst ausführen, um sie zu empfangen.</translation>
    </message>
    <message>
        <source>name			The user, computer or messaging name that is to receive</source>
        <translation>Name			Der Benutzer-, Computer- oder Nachrichtenname, der die</translation>
    </message>
    <message>
        <source>			the message. Enclose a computer name that contains blanks</source>
        <translation>			Nachricht empfangen soll. Setzen Sie einen Computernamen mit</translation>
    </message>
    <message>
        <source>			in quotation marks, as in &quot;LAB PC 17&quot;, so that it reads as</source>
        <translation>			Leerzeichen in Anführungszeichen, etwa &quot;LAB PC 17&quot;, damit er als</translation>
    </message>
    <message>
        <source>			one name.</source>
        <translation>			ein Name gilt.</translation>
    </message>
    <message>
        <source>*			Sends the message to every name in your group.</source>
        <translation>*			Sendet die Nachricht an jeden Namen Ihrer Gruppe.</translation>
    </message>
    <message>
        <source>/DOMAIN[:name]		Sends the message to every name in the domain of this</source>
        <translation>/DOMAIN[:Name]		Sendet die Nachricht an jeden Namen der Domäne dieser</translation>
    </message>
    <message>
        <source>			workstation. Followed by a name, it sends the message to</source>
        <translation>			Arbeitsstation. Mit einem Namen dahinter sendet es die Nachricht</translation>
    </message>
    <message>
        <source>			all names in the domain or workgroup of that</source>
        <translation>			an alle Namen in der Domäne oder Arbeitsgruppe dieses</translation>
    </message>
    <message>
        <source>			name.</source>
        <translation>			Namens.</translation>
    </message>
    <message>
        <source>/USERS			Sends the message to every user connected to this</source>
        <translation>/USERS			Sendet die Nachricht an jeden Benutzer, der mit diesem</translation>
    </message>
    <message>
        <source>			server.</source>
        <translation>			Server verbunden ist.</translation>
    </message>
    <message>
        <source>message			The text to send.</source>
        <translation>Nachricht			Der zu sendende Text.</translation>
    </message>
    <message>
        <source>Program	: Velumo for Windows NT/2000/XP</source>
        <translation>Programm	: Velumo für Windows NT/2000/XP</translation>
    </message>
    <message>
        <source>Version	: </source>
        <translation>Version	: </translation>
    </message>
    <message>
        <source>Author	: The Velumo project</source>
        <translation>Autor	: Das Velumo-Projekt</translation>
    </message>
    <message>
        <source>Website	: </source>
        <translation>Website	: </translation>
    </message>
    <message>
        <source>Email	: </source>
        <translation>E-Mail	: </translation>
    </message>
    <message>
        <source>Computer:</source>
        <translation>Computer:</translation>
    </message>
    <message>
        <source>Message:</source>
        <translation>Nachricht:</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>&amp;Always on top</source>
        <translation>&amp;Immer oben</translation>
    </message>
    <message>
        <source>&amp;Send Message</source>
        <translation>Nachricht &amp;senden</translation>
    </message>
    <message>
        <source>The message is too long to send; shorten it.</source>
        <translation>Die Nachricht ist zu lang zum Senden; kürzen Sie sie.</translation>
    </message>
    <message>
        <source>The message was sent, but:</source>
        <translation>Die Nachricht wurde gesendet, aber:</translation>
    </message>
    <message>
        <source>Velumo</source>
        <translation>Velumo</translation>
    </message>
    <message>
        <source>Velumo [Sending...]</source>
        <translation>Velumo [Wird gesendet...]</translation>
    </message>
    <message>
        <source>Velumo [Sent!]</source>
        <translation>Velumo [Gesendet!]</translation>
    </message>
    <message>
        <source>Velumo [Error!]</source>
        <translation>Velumo [Fehler!]</translation>
    </message>
    <message>
        <source>Velumo [Cannot run net!]</source>
        <translation>Velumo [net kann nicht laufen!]</translation>
    </message>
    <message>
        <source>Velumo [Message too long!]</source>
        <translation>Velumo [Nachricht zu lang!]</translation>
    </message>
    <message>
        <source>Error sending message to </source>
        <translation>Fehler beim Senden der Nachricht an </translation>
    </message>
    <message>
        <source>This desktop (a Wayland session) keeps no program&apos;s window above the others, so Always on top has no effect here. The setting is kept for sessions where it works.</source>
        <translation>Diese Arbeitsumgebung (eine Wayland-Sitzung) hält kein Programmfenster über den anderen, daher wirkt „Immer oben“ hier nicht. Die Einstellung bleibt für Sitzungen erhalten, in denen sie wirkt.</translation>
    </message>
</context>
<context>
    <name>Velumo</name>
    <message>
        <source>This program can only be executed in Windows NT/2000/XP.</source>
        <translation>Dieses Programm kann nur unter Windows NT/2000/XP ausgeführt werden.</translation>
    </message>
</context>
</TS>
