"""One module per backend service; each has `register(table)` that adds its routes."""

from .. import issued_tokens
from . import (accountportal, analytics, custominvites, datastorage, ecommerce, friend, idtokens, leaderboards, lobby, lobby_socket,
               mediaservice, mediaservice_controls, messaging, metrics, oauth, oauth_device, payment, progressionsnapshot, pvq, presence,
               qnvauth, reports, rtc, sanctions, sdkconfig, sessions, statsachievements, statsingest, stomptest, stunserver, telemetry,
               testroutes, titlestorage)

MODULES = (testroutes, stomptest, stunserver, qnvauth, oauth, oauth_device, idtokens, sdkconfig, friend, datastorage, leaderboards, pvq,
           lobby, lobby_socket, mediaservice, mediaservice_controls, metrics, accountportal, messaging, presence, custominvites, sessions,
           statsachievements, statsingest, progressionsnapshot, reports, rtc, sanctions, ecommerce, payment, titlestorage, analytics,
           telemetry)


def register_all(table) -> None:
    issued_tokens.register(table)
    for module in MODULES:
        module.register(table)
