// The static names of the RPC functions and variables shared by the server
// and the client library.
#pragma once

// Gives the words of the RPC exchange one spelling, so that the server and the client library name
// a function or a variable by a shared constant instead of a literal of their own. There are no
// methods and no data per object: the struct serves only as a scope for static arrays, and the
// prefix of a member tells its group. Both sides must agree on the text behind a name, so a
// changed spelling has to reach the server and the client library together.
struct ZQTag {
  // Functions the client serves ("client-...").
  static const char c_Ack[];
  // The bound is left open in these declarations, so sizeof on a name does not compile where only
  // this header is seen. Code that needs the length has to find it from the text.
  static const char c_CheckFile[];
  static const char c_ChmodFile[];
  static const char c_CloseDiff[];
  static const char c_CloseFile[];
  static const char c_CloseMerge[];
  static const char c_Crypto[];
  static const char c_DeleteFile[];
  static const char c_EditData[];
  static const char c_ErrorPause[];
  static const char c_FstatInfo[];
  static const char c_HandleError[];
  static const char c_InputData[];
  static const char c_OpenDiff[];
  static const char c_OpenFile[];
  static const char c_OpenMerge2[];
  static const char c_OpenMerge3[];
  static const char c_OutputBinary[];
  static const char c_OutputData[];
  static const char c_OutputError[];
  static const char c_OutputInfo[];
  static const char c_OutputText[];
  static const char c_Prompt[];
  static const char c_ScanDir[];
  static const char c_SendFile[];
  static const char c_SetPassword[];
  static const char c_WriteDiff[];
  static const char c_WriteFile[];
  static const char c_WriteMerge[];

  // Functions every service answers, and the special rows of a table.
  static const char f_compress1[];
  static const char f_compress2[];
  static const char f_echo[];
  static const char f_exit[];
  static const char f_flush1[];
  static const char f_flush2[];
  static const char f_protocol[];
  static const char f_release[];
  static const char f_release2[];
  static const char f_funcHandler[];
  static const char f_errorHandler[];

  // Variables of messages.
  static const char v_func[];
  // These are char arrays, so == between two of them compares addresses and not text. A name that
  // arrived in a message has to be compared by content.
  static const char v_data[];
  static const char v_data2[];
  static const char v_handle[];
  static const char v_confirm[];
  static const char v_decline[];
  static const char v_path[];
  static const char v_type[];
  static const char v_time[];
  static const char v_noclobber[];
  static const char v_perms[];
  static const char v_diffFlags[];
  static const char v_commit[];
  static const char v_rmdir[];
  static const char v_forceType[];
  static const char v_digest[];
  static const char v_status[];
  static const char v_showAll[];
  static const char v_noBase[];
  static const char v_baseName[];
  static const char v_theirName[];
  static const char v_yourName[];
  static const char v_bits[];
  static const char v_mergeConfirm[];
  static const char v_mergeDecline[];
  static const char v_mergePerms[];
  static const char v_mergeAuto[];
  static const char v_mergeHow[];
  static const char v_open[];
  static const char v_write[];
  static const char v_compare[];
  static const char v_dir[];
  static const char v_file[];
  static const char v_noecho[];
  static const char v_warning[];
  static const char v_fatal[];
  static const char v_level[];
  static const char v_token[];
  static const char v_tag[];
  static const char v_client[];
  static const char v_cwd[];
  static const char v_host[];
  static const char v_os[];
  static const char v_user[];
  static const char v_state[];
  static const char v_maxResults[];
  static const char v_haveRec[];
  static const char v_workRec[];
  static const char v_integRec[];
  static const char v_depotRec[];
  static const char v_fseq[];
  static const char v_rseq[];
  static const char v_arg[];

  // Protocol variables announced on connect.
  static const char p_xfiles[];
  // A new member needs its definition in exactly one source file as well. Without it the users
  // still compile, and the gap shows only at link time.
  static const char p_server[];
  static const char p_server2[];
  static const char p_cmpfile[];
  static const char p_wingui[];
  static const char p_app[];
};
