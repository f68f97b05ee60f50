#!/usr/bin/python3
"""A stand-in for GNOME Online Accounts on the session bus the tests give it: owns
org.gnome.OnlineAccounts and serves, under /org/gnome/OnlineAccounts, the objects libgoa reads
(the object manager, each account's Account, Mail, OAuth2Based or PasswordBased interface).

Usage: fake_goa.py ACCOUNTS.json READY_FILE
ACCOUNTS.json: a list of accounts, each {"id", "provider", "presentation", "attention"
(bool), "mail_disabled" (bool), "imap_host", "imap_user", "use_ssl", "use_tls", and either
"token_command" (an argv run for each GetAccessToken, its first line the token) or
"password"}. READY_FILE is written once the name is owned. Every method call is appended to
READY_FILE.calls as "ID METHOD"."""
import json
import subprocess
import sys

from gi.repository import Gio, GLib

BASE = "/org/gnome/OnlineAccounts"
XML = """
<node>
 <interface name="org.freedesktop.DBus.ObjectManager">
  <method name="GetManagedObjects">
   <arg name="objects" type="a{oa{sa{sv}}}" direction="out"/>
  </method>
 </interface>
 <interface name="org.gnome.OnlineAccounts.Account">
  <method name="EnsureCredentials"><arg name="expires_in" type="i" direction="out"/></method>
  <property name="Id" type="s" access="read"/>
  <property name="ProviderName" type="s" access="read"/>
  <property name="ProviderType" type="s" access="read"/>
  <property name="PresentationIdentity" type="s" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="AttentionNeeded" type="b" access="read"/>
  <property name="MailDisabled" type="b" access="read"/>
 </interface>
 <interface name="org.gnome.OnlineAccounts.Mail">
  <property name="EmailAddress" type="s" access="read"/>
  <property name="ImapSupported" type="b" access="read"/>
  <property name="ImapHost" type="s" access="read"/>
  <property name="ImapUserName" type="s" access="read"/>
  <property name="ImapUseSsl" type="b" access="read"/>
  <property name="ImapUseTls" type="b" access="read"/>
 </interface>
 <interface name="org.gnome.OnlineAccounts.OAuth2Based">
  <method name="GetAccessToken">
   <arg name="access_token" type="s" direction="out"/>
   <arg name="expires_in" type="i" direction="out"/>
  </method>
  <property name="ClientId" type="s" access="read"/>
  <property name="ClientSecret" type="s" access="read"/>
 </interface>
 <interface name="org.gnome.OnlineAccounts.PasswordBased">
  <method name="GetPassword">
   <arg name="id" type="s" direction="in"/>
   <arg name="password" type="s" direction="out"/>
  </method>
 </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(XML)
accounts = json.load(open(sys.argv[1]))
ready_file = sys.argv[2]


def path_of(account):
    return BASE + "/Accounts/" + account["id"]


def properties(account):
    result = {
        "org.gnome.OnlineAccounts.Account": {
            "Id": GLib.Variant("s", account["id"]),
            "ProviderName": GLib.Variant("s", account.get("provider", "")),
            "ProviderType": GLib.Variant("s", account.get("provider", "").lower()),
            "PresentationIdentity": GLib.Variant("s", account.get("presentation", "")),
            "Identity": GLib.Variant("s", account.get("presentation", "")),
            "AttentionNeeded": GLib.Variant("b", account.get("attention", False)),
            "MailDisabled": GLib.Variant("b", account.get("mail_disabled", False)),
        },
    }
    if "imap_host" in account:
        result["org.gnome.OnlineAccounts.Mail"] = {
            "EmailAddress": GLib.Variant("s", account.get("imap_user", "")),
            "ImapSupported": GLib.Variant("b", True),
            "ImapHost": GLib.Variant("s", account["imap_host"]),
            "ImapUserName": GLib.Variant("s", account.get("imap_user", "")),
            "ImapUseSsl": GLib.Variant("b", account.get("use_ssl", False)),
            "ImapUseTls": GLib.Variant("b", account.get("use_tls", False)),
        }
    if "token_command" in account:
        result["org.gnome.OnlineAccounts.OAuth2Based"] = {
            "ClientId": GLib.Variant("s", "test-client"),
            "ClientSecret": GLib.Variant("s", ""),
        }
    else:
        result["org.gnome.OnlineAccounts.PasswordBased"] = {}
    return result


def note(account, method):
    with open(ready_file + ".calls", "a") as f:
        f.write(account["id"] + " " + method + "\n")


def method_call(connection, sender, path, interface, method, parameters, invocation):
    if path == BASE:
        objects = {path_of(a): properties(a) for a in accounts}
        invocation.return_value(GLib.Variant("(a{oa{sa{sv}}})", (objects,)))
        return
    account = next(a for a in accounts if path_of(a) == path)
    note(account, method)
    if method == "EnsureCredentials":
        if account.get("attention"):
            invocation.return_dbus_error("org.gnome.OnlineAccounts.Error.NotAuthorized",
                                         "The account needs to be signed in again")
            return
        invocation.return_value(GLib.Variant("(i)", (3600,)))
    elif method == "GetAccessToken":
        out = subprocess.run(account["token_command"], capture_output=True, text=True)
        invocation.return_value(GLib.Variant("(si)", (out.stdout.split("\n")[0], 3600)))
    elif method == "GetPassword":
        invocation.return_value(GLib.Variant("(s)", (account["password"],)))


def get_property(connection, sender, path, interface, name):
    account = next(a for a in accounts if path_of(a) == path)
    return properties(account)[interface][name]


def on_bus(connection, name):
    connection.register_object(BASE, NODE.lookup_interface("org.freedesktop.DBus.ObjectManager"),
                               method_call, None, None)
    for account in accounts:
        for interface in properties(account):
            connection.register_object(path_of(account), NODE.lookup_interface(interface),
                                       method_call, get_property, None)


def on_name(connection, name):
    with open(ready_file, "w") as f:
        f.write("ready\n")


def on_lost(connection, name):
    sys.exit("cannot own " + name)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.OnlineAccounts", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.MainLoop().run()
