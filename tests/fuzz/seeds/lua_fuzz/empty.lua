FernhollowDB = {}
