FernhollowDB = {nil, true, false, nil2, True}
