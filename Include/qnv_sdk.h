/* The whole C interface of the library: include this one header. */
#ifndef QNV_SDK_H
#define QNV_SDK_H

#include "qnv_common.h"
#include "qnv_result.h"
#include "qnv_init.h"
#include "qnv_logging.h"
#include "qnv_account_ids.h"
#include "qnv_text.h"
#include "qnv_platform.h"
#include "qnv_integrated_platform.h"
#include "qnv_auth.h"
#include "qnv_connect.h"
#include "qnv_friends.h"
#include "qnv_presence.h"
#include "qnv_userinfo.h"
#include "qnv_p2p.h"
#include "qnv_custominvites.h"
#include "qnv_lobby.h"
#include "qnv_achievements.h"
#include "qnv_leaderboards.h"
#include "qnv_progressionsnapshot.h"
#include "qnv_stats.h"
#include "qnv_sessions.h"
#include "qnv_pvq.h"
#include "qnv_reports.h"
#include "qnv_sanctions.h"
#include "qnv_playerdatastorage.h"
#include "qnv_titlestorage.h"
#include "qnv_ecom.h"
#include "qnv_ui.h"

#endif /* QNV_SDK_H */
